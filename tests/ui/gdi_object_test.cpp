// The owner of a GDI object: one owner at a time, and the object deleted once,
// when its last owner goes or takes another.
#include "ui/gdi_object.h"

#include <gtest/gtest.h>

#include <utility>

using namespace quillfen;

namespace {

bool exists(HGDIOBJ object) { return GetObjectType(object) != 0; }

TEST(GdiObject, AMoveHandsTheObjectOnAndItIsDeletedWhenTheLastOwnerGoes) {
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    ASSERT_TRUE(exists(brush));
    {
        gdi_object<HBRUSH> first(brush);
        gdi_object<HBRUSH> second(std::move(first));
        EXPECT_EQ(first.get(), nullptr);
        EXPECT_EQ(second.get(), brush);
        { gdi_object<HBRUSH> gone = std::move(second); }
        EXPECT_FALSE(exists(brush)) << "deleted with its owner";
        EXPECT_EQ(second.get(), nullptr);
    }
}

TEST(GdiObject, TakingAnotherObjectDeletesTheOneHeld) {
    HBRUSH old_brush = CreateSolidBrush(RGB(1, 2, 3));
    HBRUSH new_brush = CreateSolidBrush(RGB(4, 5, 6));
    gdi_object<HBRUSH> owner(old_brush);
    owner = gdi_object<HBRUSH>(new_brush);
    EXPECT_FALSE(exists(old_brush));
    EXPECT_TRUE(exists(new_brush));
    EXPECT_EQ(owner.get(), new_brush);
    owner = std::move(owner);
    EXPECT_TRUE(exists(new_brush)) << "a move onto itself keeps the object";
    owner.reset();
    EXPECT_FALSE(exists(new_brush));
    EXPECT_EQ(owner.get(), nullptr);
    gdi_object<HFONT> empty;  // nothing to delete
    EXPECT_EQ(empty.get(), nullptr);
}

}  // namespace

#include "core/second.h"

#include "core/first.h"

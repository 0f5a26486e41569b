# stb comes from the system's headers (Debian's libstb-dev), never from the repo.
# They lie outside a cross sysroot, so look for them without the find root.
find_path(STB_INCLUDE_DIR stb_image.h
    PATHS /usr/include/stb /usr/local/include/stb
    PATH_SUFFIXES stb
    NO_CMAKE_FIND_ROOT_PATH)
if(NOT STB_INCLUDE_DIR)
    message(FATAL_ERROR "stb headers not found: install libstb-dev or set STB_INCLUDE_DIR")
endif()

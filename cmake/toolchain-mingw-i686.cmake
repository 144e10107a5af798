# Cross build for 32-bit Windows: the product (the player is a 32-bit program).
set(TESSEL_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)

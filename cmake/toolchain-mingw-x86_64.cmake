# Cross build for 64-bit Windows. Not a product: the same sources built so that
# every Windows test can run under 64-bit Wine on machines whose kernel runs no
# 32-bit programs.
set(TESSEL_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)

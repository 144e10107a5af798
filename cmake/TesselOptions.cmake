# Compiler warnings and sanitizers, applied to every target of the project
# through the interface library tessel_options.
add_library(tessel_options INTERFACE)
target_compile_options(tessel_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wimplicit-fallthrough -Wformat=2 -Wundef)
# Settings conversions use floating point; both targets must round the same way,
# so no x87 excess precision on i686 and no fused multiply-add anywhere.
target_compile_options(tessel_options INTERFACE -ffp-contract=off)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "i.86")
  target_compile_options(tessel_options INTERFACE -msse2 -mfpmath=sse)
endif()
if(TESSEL_WERROR)
  target_compile_options(tessel_options INTERFACE -Werror)
endif()
if(WIN32)
  target_compile_definitions(tessel_options INTERFACE
    WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()
if(TESSEL_SANITIZE)
  list(JOIN TESSEL_SANITIZE "," _san)
  target_compile_options(tessel_options INTERFACE -fsanitize=${_san} -fno-omit-frame-pointer
    -fno-sanitize-recover=all)
  target_link_options(tessel_options INTERFACE -fsanitize=${_san})
endif()
target_include_directories(tessel_options INTERFACE ${PROJECT_SOURCE_DIR})

# The language, the warnings and the sanitizers of every target.

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  message(FATAL_ERROR "GCC 12 miscompiles coroutines. Build with clang 19: cmake --preset release")
endif()

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wimplicit-fallthrough
  -Wno-missing-field-initializers -Werror -fstack-protector-strong)
add_link_options(LINKER:--as-needed LINKER:-z,relro,-z,now)

if(GLANTH_SANITIZE)
  add_compile_options(-fsanitize=${GLANTH_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # That check needs a pipe, and raises false alarms in the tests that exhaust the descriptors.
  add_compile_options(-fno-sanitize=vptr)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=${GLANTH_SANITIZE})
endif()
if(GLANTH_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

# A thread of the blocking pool may still be at work while the process exits.
add_compile_options($<$<CXX_COMPILER_ID:Clang>:-fno-c++-static-destructors>)

# Shared settings for the project's own targets; third-party headers come in as SYSTEM.
set(NIMBOR_FUZZ_SANITIZERS address,undefined)

function(nimbor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
  if(NIMBOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(NIMBOR_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    # The sanitizers' instrumentation misleads two of g++ 12's flow warnings: Asio's coroutine-frame new and
    # delete are read as a mismatch, and std::regex and std::function state as maybe uninitialised. The normal
    # build keeps both warnings; ASan and UBSan check the real thing at run time.
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete -Wno-maybe-uninitialized)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(NIMBOR_FUZZ)
    # Coverage for libFuzzer in every library, with ASan and UBSan; UBSan's check of indirect calls' function types
    # is left out, as clang 14 fails to compile coroutines under it.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,${NIMBOR_FUZZ_SANITIZERS}
                                             -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${NIMBOR_FUZZ_SANITIZERS})
  endif()
endfunction()

# nimbor_library(NAME DEPS...): a static library from src/**.cpp with public headers in include/.
function(nimbor_library name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources)
    # Headers only, for now.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARGN})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARGN})
  nimbor_warnings(${name})
endfunction()

# nimbor_tests(NAME LIBS...): one GoogleTest executable from tests/*.cpp, each test registered with ctest.
function(nimbor_tests name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests
                             ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  nimbor_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

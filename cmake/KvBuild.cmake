# Helpers shared by every subsystem's CMakeLists.txt.
#
#   kv_library(<name> SOURCES ... [WIN32_SOURCES ...] [POSIX_SOURCES ...] [LIBS ...])
#       A static library of one subsystem. SOURCES build in both trees;
#       WIN32_SOURCES only in the win32 tree, POSIX_SOURCES only in the native one.
#
#   kv_test(<name> SOURCES ... [LIBS ...] [WIN32 | BOTH])
#       One GoogleTest executable, registered with ctest as a single test.
#       By default it builds in the native tree only; WIN32 builds it in the
#       win32 tree only (run under Wine), BOTH in each tree. DEFINITIONS are
#       compile definitions of the test. A target that one tree skips does
#       not exist there, so settings go through these arguments, or under
#       if(TARGET ...).
#
#   kv_lua_bench(<name> SOURCES ... LIBS ...)
#       A benchmark program measured against Lua 5.4 (native tree only). It is
#       left out, with a note, where Lua 5.4 for i386 (liblua5.4-dev:i386) is
#       not installed.

add_library(kv_options INTERFACE)
target_compile_options(kv_options INTERFACE -Wall -Wextra -Wno-unused-parameter -Werror=return-type)
target_compile_definitions(kv_options INTERFACE $<$<BOOL:${KV_WIN32}>:UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601>)

if(NOT KV_WIN32)
    option(KV_SANITIZE "Build the native tree with AddressSanitizer and UBSan" ON)
    if(KV_SANITIZE)
        set(kv_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
        target_compile_options(kv_options INTERFACE ${kv_san})
        target_link_options(kv_options INTERFACE ${kv_san})
    endif()
endif()

if(KV_WIN32)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
    find_package(GTest REQUIRED)
endif()

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

function(kv_library name)
    cmake_parse_arguments(A "" "" "SOURCES;WIN32_SOURCES;POSIX_SOURCES;LIBS" ${ARGN})
    set(srcs ${A_SOURCES})
    if(KV_WIN32)
        list(APPEND srcs ${A_WIN32_SOURCES})
    else()
        list(APPEND srcs ${A_POSIX_SOURCES})
    endif()
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC kv_options ${A_LIBS})
endfunction()

function(kv_test name)
    cmake_parse_arguments(A "WIN32;BOTH" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
    if(A_WIN32 AND NOT KV_WIN32)
        return()
    endif()
    if(NOT A_WIN32 AND NOT A_BOTH AND KV_WIN32)
        return()
    endif()
    add_executable(${name} ${A_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE kv_options ${A_LIBS} GTest::gtest_main GTest::gtest)
    target_compile_definitions(${name} PRIVATE ${A_DEFINITIONS})
    # Under one ctest run over both trees, a test of the win32 tree carries the
    # suffix "_wine" so the two runs of a BOTH test stay apart.
    set(test_name ${name})
    if(KV_WIN32)
        set(test_name ${name}_wine)
    endif()
    add_test(NAME ${test_name} COMMAND ${name})
    set_tests_properties(${test_name} PROPERTIES TIMEOUT 600)
endfunction()

function(kv_lua_bench name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    if(KV_WIN32)
        return()
    endif()
    find_path(KV_LUA_INCLUDE lua.hpp PATHS /usr/include/lua5.4 NO_DEFAULT_PATH)
    find_library(KV_LUA_LIBRARY NAMES liblua5.4.a lua5.4 PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH)
    if(NOT KV_LUA_INCLUDE OR NOT KV_LUA_LIBRARY)
        message(STATUS "${name}: Lua 5.4 for i386 not found (liblua5.4-dev:i386), benchmark not built")
        return()
    endif()
    add_executable(${name} ${A_SOURCES})
    target_include_directories(${name} PRIVATE ${KV_LUA_INCLUDE})
    target_link_libraries(${name} PRIVATE ${A_LIBS} ${KV_LUA_LIBRARY} m dl)
endfunction()

# Adds every immediate subfolder of the current source folder that has a
# CMakeLists.txt, so a new subsystem needs no edit of its parent.
function(kv_add_subfolders)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# How a folder of src/ becomes a static library and a test program.

# The .cpp files below `root`/`path`, less those of the modules nested in that one.
function(kestrune_glob_sources result root path)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${root}/${path}/*.cpp)
    file(GLOB nested RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/${path}/*/CMakeLists.txt)
    foreach(list_file IN LISTS nested)
        cmake_path(GET list_file PARENT_PATH folder)
        list(FILTER sources EXCLUDE REGEX "/${root}/${folder}/")
    endforeach()
    set(${result} ${sources} PARENT_SCOPE)
endfunction()

# kestrune_test(<name> SOURCES <file>... [DEPENDS <target>...])
function(kestrune_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPENDS")
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_DEPENDS} test_support GTest::gmock_main)
    target_compile_options(${name} PRIVATE -O1) # Test code costs far more to optimise than to run.
    gtest_discover_tests(${name} TEST_PREFIX ${name}: NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 900)
endfunction()

# kestrune_module([DEPENDS <target>...] [TEST_DEPENDS <target>...])
#
# In src/core/base this makes the library `core_base` from every source below that folder, and the program
# `core_base_test` from every source below tests/core/base. Only files named *_avx2.cpp may use AVX2.
function(kestrune_module)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "DEPENDS;TEST_DEPENDS")
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE / _ name ${path})

    kestrune_glob_sources(sources src ${path})
    if(sources)
        add_library(${name} STATIC ${sources})
        set(scope PUBLIC)
    else()
        add_library(${name} INTERFACE)
        set(scope INTERFACE)
    endif()
    target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} ${scope} ${arg_DEPENDS})

    list(FILTER sources INCLUDE REGEX "_avx2\\.cpp$")
    set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma;-mbmi2")

    kestrune_glob_sources(tests tests ${path})
    if(KESTRUNE_TESTS AND tests)
        kestrune_test(${name}_test SOURCES ${tests} DEPENDS ${name} ${arg_TEST_DEPENDS})
    endif()
endfunction()

# One static library per subsystem: every .cpp/.h below the folder belongs to it
# (new files are picked up without editing this list).
function(zelvo_module target)
    cmake_parse_arguments(M "" "" "DEPS;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    foreach(ex IN LISTS M_EXCLUDE)
        list(FILTER srcs EXCLUDE REGEX "${ex}")
    endforeach()
    add_library(${target} STATIC ${srcs})
    # Compiled in batches: each file's own code is small beside the Qt and standard headers it
    # includes, which a batch parses once.
    # ZELVO_UNITY_BATCH 1 compiles each file alone, 0 the whole library as one unit.
    if(ZELVO_UNITY_BATCH EQUAL 1)
        set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    else()
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZELVO_UNITY_BATCH})
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${target} PUBLIC ${M_DEPS})
    set_property(GLOBAL APPEND PROPERTY ZELVO_MODULES ${target})
endfunction()

# Every <name>_test.cpp below DIR (below the calling folder, in any sub-folder) becomes one test
# executable and one CTest entry "<prefix>.<sub.folders>.<name>". LIBS are linked in besides
# GoogleTest and the test support library.
# The test programs' own code is built with light optimisation and line tables only: what they
# test lives in the libraries, which keep the build type's flags, and the test files were the
# larger part of a cold build's time.
function(zelvo_tests prefix)
    cmake_parse_arguments(T "" "DIR" "LIBS;LABELS" ${ARGN})
    set(base ${CMAKE_CURRENT_SOURCE_DIR}/${T_DIR})
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${base}/*_test.cpp)
    foreach(src IN LISTS tests)
        get_filename_component(stem ${src} NAME_WE)
        string(REGEX REPLACE "_test$" "" name ${stem})
        get_filename_component(dir ${src} DIRECTORY)
        file(RELATIVE_PATH sub ${base} ${dir})
        if(sub)
            string(REPLACE "/" "." sub ${sub})
            set(name ${sub}.${name})
        endif()
        set(exe test_${prefix}_${name})
        string(REPLACE "." "_" exe ${exe})
        add_executable(${exe} ${src})
        target_link_libraries(${exe} PRIVATE ${T_LIBS} zelvo_testsupport GTest::gtest GTest::gmock)
        target_compile_options(${exe} PRIVATE ${ZELVO_TEST_COMPILE_OPTIONS})
        # Only a test file that declares a Qt meta-object of its own gets the moc step (the
        # libraries' classes are moc'ed there); the others skip it and its empty compilation unit.
        file(STRINGS ${src} _declares_qobject REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
        if(NOT _declares_qobject)
            set_target_properties(${exe} PROPERTIES AUTOMOC OFF AUTORCC OFF)
        endif()
        add_test(NAME ${prefix}.${name} COMMAND ${exe})
        set_property(GLOBAL APPEND PROPERTY ZELVO_TESTS_${prefix} ${exe})
        set_tests_properties(${prefix}.${name} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZELVO_TOOLS_DIR=${PROJECT_BINARY_DIR}/tools"
            LABELS "${prefix};${T_LABELS}" TIMEOUT 300)
        # A test that talks to the private MariaDB server gets it from CTest (tests/CMakeLists.txt).
        file(STRINGS ${src} _uses_mariadb REGEX "#[ \t]*include[ \t]*\"tests/support/peers/mariadbfixture.h\"")
        if(_uses_mariadb)
            set_property(TEST ${prefix}.${name} APPEND PROPERTY ENVIRONMENT "ZELVO_MARIADB_DIR=${PROJECT_BINARY_DIR}/mariadb-fixture")
            set_property(TEST ${prefix}.${name} PROPERTY FIXTURES_REQUIRED mariadb)
        endif()
    endforeach()
endfunction()

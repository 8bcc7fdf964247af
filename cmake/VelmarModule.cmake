# velmar_module(<name> [DEPS targets...] [PRIVATE_DEPS targets...])
# One static library per module from the .cpp files in the module's folder
# (subfolders listed in SOURCE_DIRS are included too), headers included as
# "<Module>/<File>.h". Tests in the module's tests/ folder become
# <name>Tests, discovered by CTest.
function(velmar_module name)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS;SOURCE_DIRS;TEST_DEPS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(d IN LISTS M_SOURCE_DIRS)
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${d})
  endforeach()
  set(srcs "")
  foreach(d IN LISTS dirs)
    file(GLOB s CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})

  if(VELMAR_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tsrcs)
      add_executable(${name}Tests ${tsrcs})
      target_link_libraries(${name}Tests PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
      if(TARGET VelmarTesting)
        target_link_libraries(${name}Tests PRIVATE VelmarTesting)
      endif()
      target_compile_definitions(${name}Tests PRIVATE
        VELMAR_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
        VELMAR_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
      gtest_discover_tests(${name}Tests
        TEST_PREFIX "${name}."
        DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT 300 ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp")
    endif()
  endif()
endfunction()

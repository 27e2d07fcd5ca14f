# The decoder's work budget: progressive files with chosen scan scripts, scan
# bombs among them, made at test time by support/scanfile.cpp.
helmo_test(tst_decodingwork support/scanfile.cpp)
set_tests_properties(tst_decodingwork PROPERTIES TIMEOUT 300)

# Writes such files for measuring by hand (see the usage in the source).
add_executable(mkscanfile tools/mkscanfile.cpp support/scanfile.cpp)
target_link_libraries(mkscanfile PRIVATE Qt6::Core)
target_include_directories(mkscanfile PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

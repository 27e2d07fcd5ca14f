# The window as assistive technology sees it. Each suite runs under an X
# server and on a session bus of its own, with the accessibility bus on it,
# as a screen reader has it.
set(HELMO_A11Y_SESSION ${CMAKE_CURRENT_SOURCE_DIR}/tools/a11ysession.sh)

# In process, through the toolkit's accessibility interfaces.
add_executable(tst_accessibility tst_accessibility.cpp)
target_link_libraries(tst_accessibility PRIVATE helmo_core Qt6::Test)
target_include_directories(tst_accessibility PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(tst_accessibility PRIVATE HELMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_test(NAME tst_accessibility
    COMMAND ${HELMO_WITH_XVFB} ${HELMO_A11Y_SESSION} $<TARGET_FILE:tst_accessibility>)
# A failure while the error box is up ends the process with status 0; only
# the totals show that every test function ran.
set_tests_properties(tst_accessibility PROPERTIES
    PASS_REGULAR_EXPRESSION "Totals: [0-9]+ passed, 0 failed, 0 skipped")

# The built program in the X server, read and used over AT-SPI the way a
# screen reader does.
add_test(NAME tst_screenreader
    COMMAND ${HELMO_WITH_XVFB} ${HELMO_A11Y_SESSION} /usr/bin/python3
        ${CMAKE_CURRENT_SOURCE_DIR}/tst_screenreader.py $<TARGET_FILE:helmo> ${PROJECT_SOURCE_DIR}/Bilder)
set_tests_properties(tst_screenreader PROPERTIES TIMEOUT 120)

# The built program heard through the screen reader Orca: after every scene,
# whether by the keyboard, the mouse or the lamp panel's press action, Orca
# speaks what the labels now say.
add_test(NAME tst_orca
    COMMAND ${HELMO_WITH_XVFB} ${HELMO_A11Y_SESSION} /usr/bin/python3
        ${CMAKE_CURRENT_SOURCE_DIR}/tst_orca.py $<TARGET_FILE:helmo> ${PROJECT_SOURCE_DIR}/Bilder)
set_tests_properties(tst_orca PROPERTIES TIMEOUT 120
    PASS_REGULAR_EXPRESSION "PASS: Orca speaks")

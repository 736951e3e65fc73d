# dro-jog: the jog link and curses, nothing of the readout.
add_executable(dro-jog ${CMAKE_SOURCE_DIR}/src/app/dro_jog_main.cpp)
target_include_directories(dro-jog PRIVATE ${CURSES_INCLUDE_DIRS})
target_compile_definitions(dro-jog PRIVATE DRO_VERSION="${PROJECT_VERSION}")
target_link_libraries(dro-jog PRIVATE dro_jog_link ${CURSES_LIBRARIES})

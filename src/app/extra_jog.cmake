add_executable(dro-jog ${CMAKE_SOURCE_DIR}/src/app/dro_jog_main.cpp)
target_link_libraries(dro-jog PRIVATE dro_sim_platform)

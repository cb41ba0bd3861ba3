# The simulated board: a program of its own beside the main one in the bundle, so a sketch
# that wedges the simulated CPU, or the simulator itself, never takes the window with it.
pkg_check_modules(SIMAVR REQUIRED IMPORTED_TARGET simavr)
file(GLOB MRV_SIM_ENGINE_SOURCES CONFIGURE_DEPENDS src/sim/engine/*.cpp)
list(FILTER MRV_SIM_ENGINE_SOURCES EXCLUDE REGEX "/sim_main\\.cpp$")
add_library(morvane_sim_engine STATIC ${MRV_SIM_ENGINE_SOURCES})
target_include_directories(morvane_sim_engine PUBLIC src)
target_link_libraries(morvane_sim_engine PUBLIC PkgConfig::SIMAVR nlohmann_json::nlohmann_json)
# The core's headers are C with zero-length arrays and the like.
target_compile_options(morvane_sim_engine PUBLIC -Wno-pedantic)

add_executable(morvane-sim src/sim/engine/sim_main.cpp)
target_link_libraries(morvane-sim PRIVATE morvane_sim_engine)
set_target_properties(morvane-sim PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${MRV_BUNDLE}/bin")
add_dependencies(morvane morvane-sim)
install(TARGETS morvane-sim RUNTIME DESTINATION "${MRV_INSTALL_BUNDLE}/bin")

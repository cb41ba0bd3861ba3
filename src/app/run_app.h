#pragma once

namespace mrv {

/// The process entry: computes the configuration, creates the application state and
/// runs the event loop. Returns the process exit status.
int runApp(int argc, char** argv);

} // namespace mrv

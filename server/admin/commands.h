#pragma once
// The command line of velorum-server: init, serve and the admin commands.
namespace server {

// Runs the command named by argv[1]; returns the process exit status.
int RunCommandLine(int argc, char** argv);

}  // namespace server

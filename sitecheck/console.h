// The command line and the console in UTF-8 on both systems. Windows hands
// a program its arguments in the local code page, where a Thai folder name
// may not survive, and shows output in that code page too.
#pragma once

#include <string>
#include <vector>

namespace sitecheck {

// The arguments after the program name, as UTF-8.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Makes a console show UTF-8 output as such (Windows); nothing elsewhere.
void useUtf8Console();

}  // namespace sitecheck

// tavin-sitecheck [--quiet] [--json] [SITE_DIR]: finds what a visitor of the
// site would meet (500 answers, cut-off or empty pages, back-office files
// open without a sign-in) before one does. See README, "Checking the site".
#include <iostream>

#include "sitecheck/cli.h"
#include "sitecheck/console.h"

int main(int argc, char** argv) {
  sitecheck::useUtf8Console();
  return sitecheck::runCli(sitecheck::utf8Arguments(argc, argv), std::cout, std::cerr);
}

/*
 * Passes the arguments after the program name on and returns the result as exit status.
 */
#include <string>
#include <vector>

#include "updater_main.h"

int main(int argc, char** argv) {
    return velmora::updater::velmora_updater_main(std::vector<std::string>(argv + 1, argv + argc));
}

/*
 * Hands the command line to the shell and returns its status.
 */
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    return quarlo::shell::run(argc, argv);
}

/*
 * Hands the command-line arguments to Main, whose status becomes the process's exit status.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return skerrymoor::app::Main(argc, argv); }

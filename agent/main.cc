/*
 * Program entry: hands the command line unchanged to agent::Main.
 */
#include "agent/startup.h"

int main(int argc, char** argv) { agent::Main(argc, argv); }

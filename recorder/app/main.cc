#include "recorder/app/vistacord_command.h"

int main(int argc, char** argv) { return recorder::VistacordCommand::main(argc, argv); }

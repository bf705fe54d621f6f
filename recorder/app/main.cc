/*
 * Starts the command only once the standard descriptors are open, and otherwise exits with 1.
 */
#include "core/standard_descriptors.h"
#include "recorder/app/vistacord_command.h"

int main(int argc, char** argv) {
  if (!core::openStandardDescriptors().open) return 1;
  return recorder::VistacordCommand::main(argc, argv);
}

#include "toolcommand.h"

std::vector<ToolCommand> projectCommands()
{
    return {};
}

#include "toolcommand.h"

std::vector<ToolCommand> updateCommands()
{
    return {};
}

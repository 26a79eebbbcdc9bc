#include "toolcommand.h"

std::vector<ToolCommand> scriptCommands()
{
    return {};
}

void loadCatalogFor(const ToolOptions &)
{
}

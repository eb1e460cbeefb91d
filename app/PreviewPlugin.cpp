#include "PreviewPlugin.h"

std::vector<PreviewPlugin*>* pluginList = nullptr;

void initPluginList() {
    // A plug-in built earlier (another unit without the priority) may already
    // have created the list; keep its entries.
    if (pluginList == nullptr) pluginList = new std::vector<PreviewPlugin*>();
}

void registerPlugin(PreviewPlugin* plugin) {
    initPluginList();
    pluginList->push_back(plugin);
}

namespace {
struct PluginListInitialiser {
    PluginListInitialiser() { initPluginList(); }
};
PluginListInitialiser s_pluginListInitialiser __attribute__((init_priority(UPF_INIT_PRIORITY_PLUGIN_LIST)));
}  // namespace

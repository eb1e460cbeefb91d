#pragma once
// The viewer's plug-in interface. Plug-ins register themselves in pluginList
// (in their constructor, during static initialisation) and the viewer calls
// them in registration order: all of them for the frame and for size changes;
// for input one after the other until one returns true ("takes" the event).
// A plug-in returns true from an input operation exactly when the event must
// not move the viewer's camera, reach the tweak bars (motion and releases) or
// reach further plug-ins. Main thread only.
#include <cstdint>
#include <vector>

class PreviewWindow;

class PreviewPlugin {
  public:
    // Called once by the viewer's constructor, as its last step. The base
    // version stores the viewer; an override stores it itself.
    virtual void init(PreviewWindow* viewer) { this->viewer = viewer; }
    // Every frame, after the window was cleared; time: ms of GLUT's clock.
    virtual void preDraw(int32_t time) = 0;
    // Every frame, after every plug-in's preDraw, before the bars are drawn.
    virtual void draw(int32_t time) = 0;
    // x, y: window pixels from the top-left corner; button 0 left, 2 right;
    // modifiers: TW_KMOD_* bits.
    virtual bool mouseDown(int32_t x, int32_t y, int32_t button, int32_t modifiers) = 0;
    virtual bool mouseUp(int32_t x, int32_t y, int32_t button, int32_t modifiers) = 0;
    virtual bool mouseMove(int32_t x, int32_t y) = 0;
    // delta: +1 or -1 per step (the UP and DOWN keys).
    virtual bool mouseScroll(int32_t x, int32_t y, float delta) = 0;
    // key: character code, or for special keys 2..5 (F2..F5), 9, 10, 100 (LEFT), 102 (RIGHT).
    virtual bool keyDown(unsigned char key, int32_t modifiers, int32_t x, int32_t y) = 0;
    virtual void resize(int32_t width, int32_t height) = 0;

    PreviewWindow* viewer = nullptr;  // not owned
};

// The registered plug-ins in registration order (non-owning). Created empty
// by initPluginList during static initialisation, before the glyph meshes and
// any plug-in object; released and set to null by exitViewer.
extern std::vector<PreviewPlugin*>* pluginList;
void initPluginList();
// Appends "plugin" to pluginList (creating the list first if needed).
void registerPlugin(PreviewPlugin* plugin);

// Static initialisation order across translation units (GCC init_priority):
// the plug-in list, then the glyph meshes, then everything else (plug-ins).
#define UPF_INIT_PRIORITY_PLUGIN_LIST 1000
#define UPF_INIT_PRIORITY_GLYPHS 1100

#pragma once
// Tweak-bar panels: the AntTweakBar-style C interface the viewer and the
// balancing plug-in call, drawn with Dear ImGui over OpenGL. A stand-in for
// the AntTweakBar library, which this platform does not package.
//
// What it implements
//   [X] bars: TwNewBar, TwDeleteAllBars, TwDefine (bar and variable define strings)
//   [X] variables: read-write, read-only, callback, buttons, separators
//   [X] types: TW_TYPE_BOOLCPP, TW_TYPE_UINT32, TW_TYPE_FLOAT, TW_TYPE_DOUBLE,
//       TW_TYPE_COLOR3F, TW_TYPE_COLOR4F, TW_TYPE_QUAT4F, TW_TYPE_DIR3F,
//       TW_TYPE_STDSTRING, and enumerations (TwDefineEnum, TwDefineEnumFromString)
//   [X] GLUT event entry points: keyboard, special keys, modifiers
//   [X] generic mouse button, motion and wheel entry points
//   [X] key= shortcuts of boolean variables (F-keys through TwEventSpecialGLUT),
//       keyIncr=/keyDecr= of numbers (characters); only in visible bars
//   [X] define parameters: bars size, position, text, alpha, color,
//       valueswidth, visible, label; variables label, help (kept, not shown),
//       min, max, step, precision, key, keyIncr, keyDecr, group, open/opened,
//       colormode, enum, visible, readonly, readwrite. Other parameters are
//       ignored; a bad value of a known one fails the define (return 0).
//   [ ] other graphics APIs than OpenGL, bar moving/resizing/iconifying by the
//       user, help bar and tooltips, scrolling of bars too short for their rows
//
// Events. A mouse event is taken by a bar when it falls inside the rectangles
// the bars (and an open list or colour picker) occupied in the last frame
// drawn; hidden bars take nothing, and nothing is taken before the first
// TwDraw or after the viewer's F1 (GLUT special key 1, which stops the
// viewer from calling TwDraw) until the next TwDraw. Events are queued and
// fed to the widgets frame by frame at the next TwDraw, so a press and its
// release between two frames are both delivered (a click); a press no bar
// took reaches no bar later either (twFlushEvents feeds them without a
// frame drawn). Every key and mouse button carries the modifier state that
// the TwGLUTModifiersFunc function gives at the event.
// Keys: TwEventKeyboardGLUT returns 1 exactly when the key went into a bar
// text field being edited (printable characters, Backspace 8, Delete 127,
// Tab 9, Enter 13 which ends the editing, Ctrl+letter); arrows, Home and End
// reach the field through TwEventSpecialGLUT. Other keys return 0 and only
// run key=/keyIncr=/keyDecr= shortcuts (a key= shortcut toggles a boolean at
// once, through its set callback for callback variables; TwEventSpecialGLUT
// returns 1 then).
// Values: RW storage is written while TwDraw builds the frame; numbers are
// taken when their text editing ends (Enter, Tab, a click elsewhere) or at
// once by the "-"/"+" buttons, clamped to min/max and to the type's range
// (TW_TYPE_UINT32 rounded to the nearest integer). A typed number is the
// number the text writes, decimal or scientific ("-2.5e-3"), with blanks
// around it; any other text leaves the value as it was; a quaternion is
// normalised (a zero one is refused). TW_TYPE_STDSTRING storage is written
// through the function given to TwCopyStdStringToClientFunc (plain
// assignment without one) on every edit; its callbacks get and receive a
// std::string*. Enumerations are held as int.
// Callbacks: get callbacks run while TwDraw builds the frame (only for shown
// variables). Button callbacks and set callbacks are queued while the frame
// is built and run afterwards inside TwDraw, before TwDraw saves any GL state
// and draws: they may draw, build shader programs, define, add or delete
// bars (TwTerminate included). TwDraw is refused from inside a callback.
// GL: TwDraw saves and restores the GL state it changes (current program,
// active texture unit, 2D bindings of units 0 and 7 and unit 0's sampler,
// VAO and buffer bindings, viewport, scissor, enables, blending, polygon
// mode, matrices, client arrays: glPush/PopAttrib(GL_ALL_ATTRIB_BITS) and
// explicit saves). It draws into the framebuffer bound at the call.
// Layout is deterministic (fixed row height); see TweakBarLayout.h for the
// geometry window tests rely on.
// Main thread only; TwInit needs a current OpenGL (compatibility) context.
//
// Where things are (TweakBarDetail.h holds what the files share):
//   TweakBarModel.cpp    model: bars, variables, enumerations, the one state
//   TweakBarDefine.cpp   define strings of bars, variables and groups
//   TweakBarValues.cpp   values: reading, clamping, writing through storage or callbacks
//   TweakBarInput.cpp    input queue between the entry points and the frames; shortcuts
//   TweakBarFrame.cpp    frame building with Dear ImGui, and what is kept of a frame
//   TweakBarGLState.cpp  GL state guard around the drawing
//   TweakBar.cpp         the C interface below
//   TweakBarLayout.cpp   layout queries (TweakBarLayout.h)
#include <string>

typedef struct CTwBar TwBar;

enum ETwType {
    TW_TYPE_UNDEF = 0,
    TW_TYPE_BOOLCPP = 1,
    TW_TYPE_UINT32 = 2,
    TW_TYPE_FLOAT = 3,
    TW_TYPE_DOUBLE = 4,
    TW_TYPE_COLOR3F = 5,
    TW_TYPE_COLOR4F = 6,
    TW_TYPE_QUAT4F = 7,
    TW_TYPE_DIR3F = 8,
    TW_TYPE_STDSTRING = 9,
    // Enumerations made by TwDefineEnum / TwDefineEnumFromString get values
    // from here up.
    TW_TYPE_ENUM_BASE = 0x100,
};
typedef int TwType;

enum ETwGraphAPI { TW_OPENGL = 1 };
typedef int TwGraphAPI;

enum ETwMouseAction { TW_MOUSE_RELEASED = 0, TW_MOUSE_PRESSED = 1 };
typedef int TwMouseAction;

enum ETwMouseButtonID { TW_MOUSE_LEFT = 1, TW_MOUSE_MIDDLE = 2, TW_MOUSE_RIGHT = 3 };
typedef int TwMouseButtonID;

enum ETwKeyModifier {
    TW_KMOD_NONE = 0x0000,
    TW_KMOD_SHIFT = 0x0003,
    TW_KMOD_CTRL = 0x00c0,
    TW_KMOD_ALT = 0x0100,
};

struct TwEnumVal {
    int Value;
    const char* Label;
};

typedef void (*TwSetVarCallback)(const void* value, void* clientData);
typedef void (*TwGetVarCallback)(void* value, void* clientData);
typedef void (*TwButtonCallback)(void* clientData);
typedef void (*TwCopyStdStringToClient)(std::string& destinationClientString,
                                        const std::string& sourceString);

// Returns 1 on success, 0 on failure (TwGetLastError tells why).
int TwInit(TwGraphAPI graphAPI, void* device);
int TwTerminate();
const char* TwGetLastError();

TwBar* TwNewBar(const char* barName);
int TwDeleteAllBars();
// Bar or variable define string, e.g. " Uprightify size='300 397' position='3 3' "
// or " Uprightify/voxRes readonly ". Returns 0 when the string names nothing
// known or cannot be parsed (TwGetLastError tells why).
int TwDefine(const char* def);

int TwAddVarRW(TwBar* bar, const char* name, TwType type, void* var, const char* def);
int TwAddVarRO(TwBar* bar, const char* name, TwType type, const void* var, const char* def);
int TwAddVarCB(TwBar* bar, const char* name, TwType type, TwSetVarCallback setCallback,
               TwGetVarCallback getCallback, void* clientData, const char* def);
int TwAddButton(TwBar* bar, const char* name, TwButtonCallback callback, void* clientData, const char* def);
int TwAddSeparator(TwBar* bar, const char* name, const char* def);

// An enumeration type; with no values (count 0) its labels come from the
// enum='v {label}, ...' clause of the variable that uses it.
TwType TwDefineEnum(const char* name, const TwEnumVal* enumValues, unsigned int nbValues);
// Values 0, 1, ... labelled by the comma-separated entries of enumString.
TwType TwDefineEnumFromString(const char* name, const char* enumString);

void TwCopyStdStringToClientFunc(TwCopyStdStringToClient copyStdStringFunc);

int TwDraw();
int TwWindowSize(int width, int height);

// Return 1 when a bar took the event.
int TwMouseButton(TwMouseAction action, TwMouseButtonID button);
int TwMouseMotion(int mouseX, int mouseY);
int TwMouseWheel(int pos);  // absolute wheel position

// GLUT glue: return 1 when a bar took the event.
int TwEventKeyboardGLUT(unsigned char glutKey, int mouseX, int mouseY);
int TwEventSpecialGLUT(int glutKey, int mouseX, int mouseY);
int TwGLUTModifiersFunc(int (*glutGetModifiersFunc)(void));

// Beyond AntTweakBar: feeds the events queued since the last frame to the
// bars without drawing, and runs the button and set callbacks they give, in
// the order TwDraw would. For a caller about to end the program, so that a
// click made just before (a "Save", say) is carried out. Returns 0 before
// TwInit or from inside a callback.
int twFlushEvents();

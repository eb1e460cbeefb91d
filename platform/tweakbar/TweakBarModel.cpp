// Tweak bars: the model (bars, variables, enumerations) and its look-ups.
#include "TweakBarDetail.h"

namespace twdetail {

State& st() {
    // Built on the first call, so the state is usable whatever the order of static initialisation.
    static State s;
    return s;
}

// Keeps only the latest message; the constant 0 lets a caller report and return failure in one
// statement.
int fail(const std::string& message) {
    st().lastError = message;
    return 0;
}

CTwBar* findBar(const std::string& name) {
    for (auto& b : st().bars)
        if (b->name == name) return b.get();
    return nullptr;
}

// Compares addresses without dereferencing the handle, so it can be asked about a bar already
// deleted.
bool knownBar(const TwBar* bar) {
    for (auto& b : st().bars)
        if (b.get() == bar) return true;
    return false;
}

// The pointer refers into the bar's container; adding or removing variables can invalidate it.
Var* findVar(CTwBar& bar, const std::string& name) {
    for (Var& v : bar.vars)
        if (v.name == name) return &v;
    return nullptr;
}

Group* findGroup(CTwBar& bar, const std::string& name) {
    for (Group& g : bar.groups)
        if (g.name == name) return &g;
    return nullptr;
}

EnumType* enumOf(TwType type) {
    // Enumeration types are numbered from the base: base + 2 is entry 2, while a built-in type
    // below the base gives a negative index and nullptr.
    int index = type - TW_TYPE_ENUM_BASE;
    if (index < 0 || index >= int(st().enums.size())) return nullptr;
    return &st().enums[index];
}

int components(TwType type) {
    switch (type) {
        case TW_TYPE_COLOR3F:
        case TW_TYPE_DIR3F:
            return 3;
        case TW_TYPE_COLOR4F:
        case TW_TYPE_QUAT4F:
            return 4;
        default:
            return 1;
    }
}

bool isNumber(TwType type) {
    return type == TW_TYPE_UINT32 || type == TW_TYPE_FLOAT || type == TW_TYPE_DOUBLE;
}

bool knownType(TwType type) {
    return (type >= TW_TYPE_BOOLCPP && type <= TW_TYPE_STDSTRING) || enumOf(type) != nullptr;
}
}  // namespace twdetail

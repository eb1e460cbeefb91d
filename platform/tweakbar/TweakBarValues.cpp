// Tweak bars: values read from storage or get callbacks, clamped, and
// written through storage or set callbacks.
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "TweakBarDetail.h"

namespace twdetail {

void unpack(TwType type, const void* p, Value& v) {
    switch (type) {
        case TW_TYPE_BOOLCPP:
            v.b = *static_cast<const bool*>(p);
            break;
        case TW_TYPE_UINT32:
            v.n[0] = *static_cast<const unsigned*>(p);
            break;
        case TW_TYPE_FLOAT:
            v.n[0] = *static_cast<const float*>(p);
            break;
        case TW_TYPE_DOUBLE:
            v.n[0] = *static_cast<const double*>(p);
            break;
        case TW_TYPE_COLOR3F:
        case TW_TYPE_COLOR4F:
        case TW_TYPE_QUAT4F:
        case TW_TYPE_DIR3F:
            for (int k = 0; k < components(type); ++k) v.n[k] = static_cast<const float*>(p)[k];
            break;
        case TW_TYPE_STDSTRING:
            v.s = *static_cast<const std::string*>(p);
            break;
        default:
            v.e = *static_cast<const int*>(p);
            break;
    }
}

void pack(TwType type, const Value& v, void* p) {
    switch (type) {
        case TW_TYPE_BOOLCPP:
            *static_cast<bool*>(p) = v.b;
            break;
        case TW_TYPE_UINT32:
            *static_cast<unsigned*>(p) = unsigned(v.n[0]);
            break;
        case TW_TYPE_FLOAT:
            *static_cast<float*>(p) = float(v.n[0]);
            break;
        case TW_TYPE_DOUBLE:
            *static_cast<double*>(p) = v.n[0];
            break;
        case TW_TYPE_COLOR3F:
        case TW_TYPE_COLOR4F:
        case TW_TYPE_QUAT4F:
        case TW_TYPE_DIR3F:
            for (int k = 0; k < components(type); ++k) static_cast<float*>(p)[k] = float(v.n[k]);
            break;
        case TW_TYPE_STDSTRING:
            *static_cast<std::string*>(p) = v.s;
            break;
        default:
            *static_cast<int*>(p) = v.e;
            break;
    }
}

bool editable(const Var& v) {
    if (v.readonly) return false;
    if (v.kind == VarKind::RW) return v.data != nullptr;
    if (v.kind == VarKind::CB) return v.set != nullptr;
    return false;
}

void readValue(const Var& var, Value& v) {
    if (var.kind == VarKind::CB) {
        if (!var.get) return;
        Packed p;
        var.get(p.ptr(var.type), var.clientData);
        unpack(var.type, p.ptr(var.type), v);
    } else if (var.data) {
        unpack(var.type, var.data, v);
    }
}

double clampNumber(const Var& var, double x) {
    if (var.hasMin) x = std::max(x, var.min);
    if (var.hasMax) x = std::min(x, var.max);
    // Then into the type's own range: a number too large for it is its
    // largest, never an infinity or a wrapped integer.
    if (var.type == TW_TYPE_UINT32) x = std::clamp(std::round(x), 0.0, 4294967295.0);
    if (var.type == TW_TYPE_FLOAT) x = std::clamp(x, double(-FLT_MAX), double(FLT_MAX));
    if (var.type == TW_TYPE_DOUBLE) x = std::clamp(x, -DBL_MAX, DBL_MAX);
    return x + 0.0;  // no negative zero
}

bool parseTypedNumber(const std::string& text, double& out) {
    // Blanks, a sign, digits with at most one decimal point (at least one
    // digit), an exponent with its own sign and digits, blanks: nothing else.
    // strtod alone would also take hexadecimal, "inf", "nan" and a number
    // followed by garbage.
    size_t i = 0;
    const size_t n = text.size();
    auto digits = [&] {
        const size_t start = i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        return i - start;
    };
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t start = i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t mantissa = digits();
    if (i < n && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    const size_t end = i;
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i != n) return false;
    // Beyond the range of a double strtod gives an infinity of the right
    // sign, which clampNumber brings back to the variable's limits.
    out = std::strtod(text.substr(start, end - start).c_str(), nullptr);
    return true;
}

// Writes an edited value: storage at once, a set callback after the frame.
void writeValue(const Var& var, Value v) {
    if (isNumber(var.type)) v.n[0] = clampNumber(var, v.n[0]);
    if (var.type == TW_TYPE_QUAT4F || var.type == TW_TYPE_DIR3F)
        for (double& c : v.n) c = std::clamp(c, double(-FLT_MAX), double(FLT_MAX));
    if (var.kind == VarKind::RW) {
        if (var.type == TW_TYPE_STDSTRING) {
            std::string& target = *static_cast<std::string*>(var.data);
            if (st().copyString)
                st().copyString(target, v.s);
            else
                target = v.s;
        } else {
            pack(var.type, v, var.data);
        }
    } else if (var.kind == VarKind::CB && var.set) {
        auto packed = std::make_shared<Packed>();
        pack(var.type, v, packed->ptr(var.type));
        TwSetVarCallback set = var.set;
        void* client = var.clientData;
        TwType type = var.type;
        st().actions.push_back([set, client, type, packed] { set(packed->ptr(type), client); });
    }
}
}  // namespace twdetail

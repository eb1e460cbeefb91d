// Tweak bars: define strings of bars, variables and groups.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "TweakBarDetail.h"

namespace twdetail {

namespace {

// Turns the text of define strings into settings of bars, variables and groups. A line is first
// cut into a target name and a list of parameters; then the target is looked up and each parameter
// goes to the function for its kind of target, which compares the key in lower case and converts
// the value. Syntax errors and unknown targets stop a line before anything is changed, while a
// refused parameter does not stop the ones after it. Failures give a false result and set the last
// error in the shared state.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Three kinds of quote, so that a text holding one kind can be wrapped in another.
bool isQuote(char c) {
    return c == '\'' || c == '"' || c == '`';
}

// Reads a token up to white space (or '=' when stopAtEquals); quoted parts may
// hold blanks and lose their quotes. Returns false on an unterminated quote.
bool readToken(const std::string& s, size_t& i, std::string& out, bool stopAtEquals) {
    // There is no escape character: a quoted part runs to the next quote of the same kind, and
    // other quotes inside it are plain text. Quoted and bare parts join into one token, so a'b c'd
    // reads as ab cd.
    out.clear();
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) {
        if (stopAtEquals && s[i] == '=') break;
        if (isQuote(s[i])) {
            char q = s[i];
            size_t end = s.find(q, i + 1);
            if (end == std::string::npos) return false;
            out.append(s, i + 1, end - i - 1);
            i = end + 1;
        } else {
            out += s[i++];
        }
    }
    return true;
}

void skipBlanks(const std::string& s, size_t& i) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
}

// hasValue tells a bare flag from an empty value: visible alone has none, while visible='' has
// one, which parseBool refuses. The key keeps its case here, for error messages.
struct Param {
    std::string key;
    std::string value;
    bool hasValue = false;
};

// Splits "key=value flag key='a b' ..." into parameters.
bool parseParams(const std::string& s, size_t i, std::vector<Param>& out, std::string& error) {
    // Each round takes one parameter and moves i past it. When a later parameter fails, out
    // already holds the earlier ones, so it counts only when the result is true.
    while (true) {
        skipBlanks(s, i);
        if (i >= s.size()) return true;
        Param p;
        if (!readToken(s, i, p.key, true)) {
            error = "unterminated quote in '" + s + "'";
            return false;
        }
        // Blanks may stand around '=', so the search for it runs on a copy of the position. In
        // "visible label = 'a b'" the text after visible is no '=', so i stays put and visible
        // remains a flag.
        size_t j = i;
        skipBlanks(s, j);
        if (j < s.size() && s[j] == '=') {
            i = j + 1;
            skipBlanks(s, i);
            // Only keys stop at '=', so a value may hold one: label=a=b gives the value a=b.
            if (!readToken(s, i, p.value, false)) {
                error = "unterminated quote in '" + s + "'";
                return false;
            }
            p.hasValue = true;
        }
        // Catches "=5" as well as a key written as an empty pair of quotes.
        if (p.key.empty()) {
            error = "parameter without a name in '" + s + "'";
            return false;
        }
        out.push_back(std::move(p));
    }
}

// The whole text must be one finite number, with blanks allowed around it: "1.5x", "inf" and
// "1e999" are refused. Use out only when the result is true.
bool parseDouble(const std::string& s, double& out) {
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    if (end == s.c_str()) return false;
    while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    return *end == 0 && std::isfinite(out);
}

// Reads exactly count integers parted by white space. For a count of two, "200 320" passes, while
// "200", "200,320" and "200 320 5" fail. Numbers before a bad one are already in out, so callers
// use it only on success.
bool parseInts(const std::string& s, int* out, int count) {
    const char* p = s.c_str();
    for (int k = 0; k < count; ++k) {
        char* end = nullptr;
        // strtol reports overflow through errno but does not reset it, so a value left by an
        // earlier call would refuse a good number.
        errno = 0;
        const long v = std::strtol(p, &end, 10);
        // A number beyond an int is no position or size: refused, not wrapped.
        if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
        out[k] = int(v);
        p = end;
    }
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return *p == 0;
}

// A flag parameter ("readonly") or key=true/false/1/0.
bool parseBool(const Param& p, bool& out) {
    if (!p.hasValue) {
        out = true;
        return true;
    }
    std::string v = lower(p.value);
    if (v == "true" || v == "1")
        out = true;
    else if (v == "false" || v == "0")
        out = false;
    else
        return false;
    return true;
}

// A single character stands for itself with its case kept, so "F" is the letter, while "F5"
// becomes 256 + 5 = 261 and "left" 256 + 100 = 356. Longer names match in any case. An unknown
// name gives 0, the default of the shortcut fields.
int keyCode(const std::string& text) {
    if (text.size() == 1) return static_cast<unsigned char>(text[0]);
    std::string k = lower(text);
    if (k.size() >= 2 && k[0] == 'f' && std::isdigit(static_cast<unsigned char>(k[1]))) {
        int n = std::atoi(k.c_str() + 1);
        if (n >= 1 && n <= 12) return SPECIAL_KEY + n;
    }
    if (k == "space") return ' ';
    if (k == "left") return SPECIAL_KEY + GLUT_LEFT;
    if (k == "right") return SPECIAL_KEY + GLUT_RIGHT;
    if (k == "up") return SPECIAL_KEY + GLUT_UP;
    if (k == "down") return SPECIAL_KEY + GLUT_DOWN;
    return 0;  // combinations with modifiers are not offered
}

// "0 {Suspended}, 1 {Standing}": value and label per entry.
bool parseEnumClause(const std::string& s, std::vector<std::pair<int, std::string>>& out) {
    out.clear();
    size_t i = 0;
    while (true) {
        skipBlanks(s, i);
        // Reached at the start with a blank string, which is refused, or after a trailing comma,
        // which is accepted.
        if (i >= s.size()) return !out.empty();
        char* end = nullptr;
        long v = std::strtol(s.c_str() + i, &end, 10);
        if (end == s.c_str() + i) return false;
        i = size_t(end - s.c_str());
        skipBlanks(s, i);
        // Without braces the number is its own label: "0, 5 {Five}" gives the labels 0 and Five.
        std::string label = std::to_string(v);
        if (i < s.size() && s[i] == '{') {
            size_t close = s.find('}', i);
            if (close == std::string::npos) return false;
            label = s.substr(i + 1, close - i - 1);
            i = close + 1;
            skipBlanks(s, i);
        }
        out.emplace_back(int(v), label);
        if (i >= s.size()) return true;
        if (s[i] != ',') return false;
        ++i;
    }
}

// Numbers are parsed into locals first, so a refused size, position or colour leaves the bar as it
// was.
bool applyBarParam(CTwBar& bar, const Param& p, std::string& error) {
    const std::string key = lower(p.key);
    auto bad = [&] {
        error = "bad value '" + p.value + "' for " + p.key + " of bar " + bar.name;
        return false;
    };
    if (key == "size") {
        int v[2];
        if (!p.hasValue || !parseInts(p.value, v, 2) || v[0] <= 0 || v[1] <= 0) return bad();
        bar.w = v[0];
        bar.h = v[1];
    } else if (key == "position") {
        int v[2];
        if (!p.hasValue || !parseInts(p.value, v, 2)) return bad();
        bar.x = v[0];
        bar.y = v[1];
    } else if (key == "color") {
        int v[3];
        if (!p.hasValue || !parseInts(p.value, v, 3)) return bad();
        // Channels out of range are limited, not refused: 300 becomes 1, and 51 becomes 0.2.
        for (int k = 0; k < 3; ++k) bar.color[k] = float(std::clamp(v[k], 0, 255)) / 255.f;
    } else if (key == "alpha") {
        int v;
        if (!p.hasValue || !parseInts(p.value, &v, 1)) return bad();
        bar.alpha = float(std::clamp(v, 0, 255)) / 255.f;
    } else if (key == "text") {
        std::string v = lower(p.value);
        if (v == "light")
            bar.lightText = true;
        else if (v == "dark")
            bar.lightText = false;
        else
            return bad();
    } else if (key == "valueswidth") {
        int v;
        // "fit" measures no text; it selects the default width.
        if (lower(p.value) == "fit")
            bar.valuesWidth = TW_DEFAULT_VALUES_WIDTH;
        else if (!p.hasValue || !parseInts(p.value, &v, 1) || v <= 0)
            return bad();
        else
            bar.valuesWidth = v;
    } else if (key == "visible") {
        if (!parseBool(p, bar.visible)) return bad();
    } else if (key == "label") {
        bar.label = p.value;
    }
    // Other parameters (help, iconified, refresh, fontsize, ...) are ignored.
    return true;
}

// The bar serves for more than messages: group= may add an entry to its group list.
bool applyVarParam(CTwBar& bar, Var& var, const Param& p, std::string& error) {
    const std::string key = lower(p.key);
    auto bad = [&] {
        error = "bad value '" + p.value + "' for " + p.key + " of " + bar.name + "/" + var.name;
        return false;
    };
    auto number = [&](double& out) { return p.hasValue && parseDouble(p.value, out); };
    if (key == "label") {
        var.label = p.value;
    } else if (key == "help") {
        var.help = p.value;
    } else if (key == "min") {
        if (!number(var.min)) return bad();
        var.hasMin = true;
    } else if (key == "max") {
        if (!number(var.max)) return bad();
        var.hasMax = true;
    } else if (key == "step") {
        if (!number(var.step) || var.step <= 0) return bad();
        var.hasStep = true;
    } else if (key == "precision") {
        double v;
        if (!number(v) || v < 0 || v > 12) return bad();
        var.precision = int(v);
    } else if (key == "key" || key == "keyincr" || key == "keydecr") {
        // An unknown key name or a bare flag sets the shortcut to 0 without an error.
        int code = p.hasValue ? keyCode(p.value) : 0;
        (key == "key" ? var.key : key == "keyincr" ? var.keyIncr : var.keyDecr) = code;
    } else if (key == "group") {
        var.group = p.value;
        // The first mention of a group creates it, open and visible. An empty name takes the
        // variable out of its group.
        if (!var.group.empty() && !findGroup(bar, var.group)) bar.groups.push_back(Group{var.group});
    } else if (key == "visible") {
        if (!parseBool(p, var.visible)) return bad();
    } else if (key == "readonly") {
        bool v;
        if (!parseBool(p, v)) return bad();
        var.readonly = v;
    } else if (key == "readwrite") {
        bool v;
        if (!parseBool(p, v)) return bad();
        // Both keys write the same flag, so when a string holds both, the later one wins.
        var.readonly = !v;
    } else if (key == "colormode") {
        var.hls = lower(p.value) == "hls";
    } else if (key == "enum") {
        // The entries belong to the enumeration, not to the variable, so new ones show in the
        // other variables of that type too.
        EnumType* e = enumOf(var.type);
        std::vector<std::pair<int, std::string>> values;
        if (!e) {
            error = "enum= on " + bar.name + "/" + var.name + ", which is not an enumeration";
            return false;
        }
        // Parsed into a local list, so a bad clause leaves the old entries in place.
        if (!parseEnumClause(p.value, values)) return bad();
        e->values = std::move(values);
    }
    // open/opened (compound values are always shown expanded), arrow, true,
    // false, ... are ignored.
    return true;
}

bool applyGroupParam(Group& group, const Param& p, std::string& error) {
    const std::string key = lower(p.key);
    bool v;
    if (key == "open" || key == "opened") {
        // The comma operator stores the message, then returns false.
        if (!parseBool(p, v)) return error = "bad value for " + p.key, false;
        group.open = v;
    } else if (key == "visible") {
        if (!parseBool(p, v)) return error = "bad value for " + p.key, false;
        group.visible = v;
    }
    return true;
}

// Goes on after a failure: with "size='0 0' alpha=128" the size is refused but alpha is still set.
// The first message is the one kept, and the last error stays untouched when all parameters pass.
template <class Apply>
bool applyAll(const std::vector<Param>& params, Apply apply) {
    std::string error;
    bool ok = true;
    for (const Param& p : params) {
        std::string e;
        if (!apply(p, e)) {
            ok = false;
            if (error.empty()) error = e;
        }
    }
    if (!ok) st().lastError = error;
    return ok;
}

}  // namespace

// One line of a TwDefine string.
bool defineLine(const std::string& line) {
    size_t i = 0;
    skipBlanks(line, i);
    if (i >= line.size()) return true;
    std::string name;
    if (!readToken(line, i, name, false)) return fail("unterminated quote in '" + line + "'");
    std::vector<Param> params;
    std::string error;
    if (!parseParams(line, i, params, error)) return fail(error);
    // The first slash parts the bar from the variable or group. Without one, slash is npos and
    // substr gives the whole name as the bar's.
    size_t slash = name.find('/');
    CTwBar* bar = findBar(name.substr(0, slash));
    if (!bar) return fail("unknown bar '" + name.substr(0, slash) + "'");
    if (slash == std::string::npos)
        return applyAll(params, [&](const Param& p, std::string& e) { return applyBarParam(*bar, p, e); });
    std::string varName = name.substr(slash + 1);
    // Variables are looked up first, so a variable hides a group of the same name.
    if (Var* var = findVar(*bar, varName))
        return applyAll(params,
                        [&](const Param& p, std::string& e) { return applyVarParam(*bar, *var, p, e); });
    if (Group* group = findGroup(*bar, varName))
        return applyAll(params,
                        [&](const Param& p, std::string& e) { return applyGroupParam(*group, p, e); });
    return fail("unknown variable '" + varName + "' in bar '" + bar->name + "'");
}

// The string holds parameters only, with no target name in front. The variable need not be in the
// bar's list yet, since nothing looks it up here.
bool defineVar(CTwBar& bar, Var& var, const std::string& def) {
    std::vector<Param> params;
    std::string error;
    if (!parseParams(def, 0, params, error)) return fail(error);
    return applyAll(params, [&](const Param& p, std::string& e) { return applyVarParam(bar, var, p, e); });
}

}  // namespace twdetail

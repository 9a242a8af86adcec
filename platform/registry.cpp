// The registry store: one .reg-form text file, locked across processes.
#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace platform {
namespace registry {

const char kRootName[] = "HKEY_CLASSES_ROOT";

std::string lower(const std::string &s)
{
    std::string r = s;
    for (char &c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// "a\\b\" -> "a\b": no empty parts.
std::string normalize(const std::string &path)
{
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string::npos)
            j = path.size();
        if (j > i) {
            if (!out.empty())
                out += '\\';
            out.append(path, i, j - i);
        }
        i = j + 1;
    }
    return out;
}

std::string join(const std::string &a, const std::string &b)
{
    return normalize(a.empty() ? b : (b.empty() ? a : a + "\\" + b));
}

struct Value {
    std::string name;
    std::string data;
};

struct Key {
    std::string path;                     // as first written
    std::map<std::string, Value> values;  // by lower-case name; "" is the default
};

struct Store {
    std::map<std::string, Key> keys;  // by lower-case path; the root is implicit

    Key *find(const std::string &path)
    {
        auto it = keys.find(lower(path));
        return it == keys.end() ? nullptr : &it->second;
    }
    bool exists(const std::string &path) { return path.empty() || find(path); }
    Key &create(const std::string &path)
    {
        // Parents first, so that each level exists on its own.
        size_t pos = 0;
        Key *k = nullptr;
        for (;;) {
            size_t j = path.find('\\', pos);
            std::string part = path.substr(0, j);
            auto &slot = keys[lower(part)];
            if (slot.path.empty())
                slot.path = part;
            k = &slot;
            if (j == std::string::npos)
                break;
            pos = j + 1;
        }
        return *k;
    }
    bool has_subkeys(const std::string &path)
    {
        std::string prefix = lower(path) + "\\";
        auto it = keys.lower_bound(prefix);
        return it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
    }
    void erase_tree(const std::string &path)
    {
        std::string l = lower(path);
        keys.erase(l);
        std::string prefix = l + "\\";
        auto it = keys.lower_bound(prefix);
        while (it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0)
            it = keys.erase(it);
    }
    std::vector<std::string> children(const std::string &path)
    {
        std::vector<std::string> out;
        std::string prefix = path.empty() ? "" : lower(path) + "\\";
        for (auto it = keys.lower_bound(prefix);
             it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
            std::string rest = it->second.path.substr(prefix.size());
            if (rest.find('\\') == std::string::npos)
                out.push_back(rest);
        }
        return out;
    }
};

// ---- the file ----

std::string quote(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// Reads a quoted text at line[pos]; pos ends after the closing quote.
bool unquote(const std::string &line, size_t &pos, std::string *out)
{
    if (pos >= line.size() || line[pos] != '"')
        return false;
    out->clear();
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\' && pos + 1 < line.size()) {
            char n = line[++pos];
            *out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            *out += c;
        }
    }
    return false;
}

void parse(const std::string &text, Store &store)
{
    std::istringstream in(text);
    std::string line;
    Key *current = nullptr;
    const std::string root = std::string("[") + kRootName;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            current = nullptr;
            if (line.back() != ']' || line.compare(0, root.size(), root) != 0)
                continue;
            std::string path = normalize(line.substr(root.size(), line.size() - root.size() - 1));
            if (!path.empty())
                current = &store.create(path);
            continue;
        }
        if (!current)
            continue;
        size_t pos = 0;
        std::string name, data;
        if (line[0] == '@') {
            pos = 1;
        } else if (!unquote(line, pos, &name)) {
            continue;
        }
        if (pos >= line.size() || line[pos] != '=')
            continue;
        ++pos;
        if (!unquote(line, pos, &data))
            continue;
        current->values[lower(name)] = Value{name, data};
    }
}

std::string serialize(const Store &store)
{
    std::string out = "; korvant registry (HKEY_CLASSES_ROOT)\n";
    for (const auto &kv : store.keys) {
        out += "\n[";
        out += kRootName;
        out += "\\" + kv.second.path + "]\n";
        for (const auto &v : kv.second.values) {
            out += v.second.name.empty() ? std::string("@") : quote(v.second.name);
            out += "=" + quote(v.second.data) + "\n";
        }
    }
    return out;
}

std::string default_path()
{
    const char *env = getenv("KORVANT_REGISTRY");
    if (env && *env)
        return env;
    std::string base;
    const char *xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) {
        base = xdg;
    } else {
        const char *home = getenv("HOME");
        if (!home || !*home) {
            struct passwd *pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : "/tmp";
        }
        base = std::string(home) + "/.config";
    }
    return base + "/korvant/registry.reg";
}

void make_parent_dirs(const std::string &file)
{
    for (size_t i = 1; i < file.size(); ++i)
        if (file[i] == '/') {
            std::string dir = file.substr(0, i);
            mkdir(dir.c_str(), 0700);
        }
}

std::mutex g_mutex;

// Runs `fn(store)` on the current content; writes the store back when fn
// returns true for `changed`. Returns false when the file cannot be written.
template <class Fn>
bool transact(bool write, Fn fn)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    std::string path = default_path();
    if (write)
        make_parent_dirs(path);
    std::string lock_path = path + ".lock";
    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd >= 0) {
        while (flock(lock_fd, write ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        }
    } else if (write) {
        return false;
    }
    Store store;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            parse(ss.str(), store);
        }
    }
    bool changed = fn(store);
    bool ok = true;
    if (write && changed) {
        std::string tmp = path + ".tmp." + std::to_string(getpid());
        std::string text = serialize(store);
        FILE *f = fopen(tmp.c_str(), "wb");
        ok = f != nullptr;
        if (f) {
            ok = fwrite(text.data(), 1, text.size(), f) == text.size();
            ok = (fflush(f) == 0) && ok;
            ok = (fsync(fileno(f)) == 0) && ok;
            ok = (fclose(f) == 0) && ok;
            if (ok)
                ok = rename(tmp.c_str(), path.c_str()) == 0;
            if (!ok)
                unlink(tmp.c_str());
        }
    }
    if (lock_fd >= 0)
        close(lock_fd);
    return ok;
}

std::string file_path() { return default_path(); }

bool key_exists(const std::string &path)
{
    bool found = false;
    transact(false, [&](Store &s) {
        found = s.exists(normalize(path));
        return false;
    });
    return found;
}

bool create_key(const std::string &path)
{
    std::string p = normalize(path);
    if (p.empty())
        return true;
    return transact(true, [&](Store &s) {
        if (s.find(p))
            return false;
        s.create(p);
        return true;
    });
}

bool set_value(const std::string &path, const std::string &name, const std::string &value)
{
    std::string p = normalize(path);
    if (p.empty())
        return false;
    return transact(true, [&](Store &s) {
        s.create(p).values[lower(name)] = Value{name, value};
        return true;
    });
}

bool get_value(const std::string &path, const std::string &name, std::string *value)
{
    bool found = false;
    transact(false, [&](Store &s) {
        Key *k = s.find(normalize(path));
        if (k) {
            auto it = k->values.find(lower(name));
            if (it != k->values.end()) {
                found = true;
                if (value)
                    *value = it->second.data;
            }
        }
        return false;
    });
    return found;
}

bool delete_value(const std::string &path, const std::string &name)
{
    bool found = false;
    bool ok = transact(true, [&](Store &s) {
        Key *k = s.find(normalize(path));
        found = k && k->values.erase(lower(name)) > 0;
        return found;
    });
    return ok && found;
}

bool delete_tree(const std::string &path)
{
    std::string p = normalize(path);
    if (p.empty())
        return false;
    bool found = false;
    bool ok = transact(true, [&](Store &s) {
        found = s.find(p) != nullptr;
        if (found)
            s.erase_tree(p);
        return found;
    });
    return ok && found;
}

bool delete_key_if_leaf(const std::string &path)
{
    std::string p = normalize(path);
    if (p.empty())
        return false;
    bool done = false;
    bool ok = transact(true, [&](Store &s) {
        if (!s.find(p) || s.has_subkeys(p))
            return false;
        s.erase_tree(p);
        done = true;
        return true;
    });
    return ok && done;
}

std::vector<std::string> subkeys(const std::string &path)
{
    std::vector<std::string> out;
    transact(false, [&](Store &s) {
        out = s.children(normalize(path));
        return false;
    });
    return out;
}

std::vector<std::string> value_names(const std::string &path)
{
    std::vector<std::string> out;
    transact(false, [&](Store &s) {
        if (Key *k = s.find(normalize(path)))
            for (const auto &v : k->values)
                out.push_back(v.second.name);
        return false;
    });
    return out;
}

}  // namespace registry
}  // namespace platform

// ---- the Win32 form ----------------------------------------------------------

namespace {

struct OpenKey {
    std::string path;
};

std::mutex g_handles_mutex;
std::set<OpenKey *> g_handles;

bool path_of(HKEY key, std::string *path)
{
    if (key == HKEY_CLASSES_ROOT) {
        path->clear();
        return true;
    }
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    auto *k = reinterpret_cast<OpenKey *>(key);
    if (!g_handles.count(k))
        return false;
    *path = k->path;
    return true;
}

HKEY new_handle(const std::string &path)
{
    auto *k = new OpenKey{path};
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    g_handles.insert(k);
    return reinterpret_cast<HKEY>(k);
}

std::string sub(const std::string &base, const char *subkey)
{
    std::string s = subkey ? subkey : "";
    return base.empty() ? s : (s.empty() ? base : base + "\\" + s);
}

}  // namespace

LONG RegCreateKeyA(HKEY parent, const char *subkey, HKEY *result)
{
    std::string base;
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!path_of(parent, &base))
        return ERROR_INVALID_HANDLE;
    std::string path = sub(base, subkey);
    if (!platform::registry::create_key(path))
        return ERROR_CANTWRITE;
    *result = new_handle(path);
    return ERROR_SUCCESS;
}

LONG RegOpenKeyA(HKEY parent, const char *subkey, HKEY *result)
{
    std::string base;
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!path_of(parent, &base))
        return ERROR_INVALID_HANDLE;
    std::string path = sub(base, subkey);
    if (!platform::registry::key_exists(path))
        return ERROR_FILE_NOT_FOUND;
    *result = new_handle(path);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    auto *k = reinterpret_cast<OpenKey *>(key);
    if (!g_handles.erase(k))
        return ERROR_INVALID_HANDLE;
    delete k;
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, const char *name, DWORD, DWORD type, const BYTE *data, DWORD size)
{
    std::string path;
    if (!path_of(key, &path))
        return ERROR_INVALID_HANDLE;
    if (type != REG_SZ || (!data && size))
        return ERROR_INVALID_PARAMETER;
    std::string text(reinterpret_cast<const char *>(data), size);
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    if (path.empty())
        return ERROR_ACCESS_DENIED;
    return platform::registry::set_value(path, name ? name : "", text) ? ERROR_SUCCESS
                                                                        : ERROR_CANTWRITE;
}

LONG RegQueryValueExA(HKEY key, const char *name, DWORD *, DWORD *type, BYTE *data, DWORD *size)
{
    std::string path, value;
    if (!path_of(key, &path))
        return ERROR_INVALID_HANDLE;
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    if (!platform::registry::get_value(path, name ? name : "", &value))
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = REG_SZ;
    DWORD need = static_cast<DWORD>(value.size() + 1);
    if (!size)
        return ERROR_SUCCESS;
    DWORD room = *size;
    *size = need;
    if (!data)
        return ERROR_SUCCESS;
    if (room < need)
        return ERROR_MORE_DATA;
    memcpy(data, value.c_str(), need);
    return ERROR_SUCCESS;
}

LONG RegSetValueA(HKEY key, const char *subkey, DWORD type, const char *data, DWORD)
{
    std::string base;
    if (!path_of(key, &base))
        return ERROR_INVALID_HANDLE;
    if (type != REG_SZ || !data)
        return ERROR_INVALID_PARAMETER;
    std::string path = sub(base, subkey);
    if (path.empty())
        return ERROR_ACCESS_DENIED;
    return platform::registry::set_value(path, "", data) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG RegQueryValueA(HKEY key, const char *subkey, char *data, LONG *size)
{
    std::string base, value;
    if (!path_of(key, &base))
        return ERROR_INVALID_HANDLE;
    std::string path = sub(base, subkey);
    if (!platform::registry::key_exists(path))
        return ERROR_FILE_NOT_FOUND;
    platform::registry::get_value(path, "", &value);  // a key without one reads as ""
    LONG need = static_cast<LONG>(value.size() + 1);
    if (!size)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    LONG room = *size;
    *size = need;
    if (!data)
        return ERROR_SUCCESS;
    if (room < need)
        return ERROR_MORE_DATA;
    memcpy(data, value.c_str(), static_cast<size_t>(need));
    return ERROR_SUCCESS;
}

LONG RegDeleteKeyA(HKEY key, const char *subkey)
{
    std::string base;
    if (!path_of(key, &base))
        return ERROR_INVALID_HANDLE;
    std::string path = sub(base, subkey);
    if (!platform::registry::key_exists(path) || path.empty())
        return ERROR_FILE_NOT_FOUND;
    return platform::registry::delete_key_if_leaf(path) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegDeleteTreeA(HKEY key, const char *subkey)
{
    std::string base;
    if (!path_of(key, &base))
        return ERROR_INVALID_HANDLE;
    std::string path = sub(base, subkey);
    if (path.empty())
        return ERROR_ACCESS_DENIED;
    return platform::registry::delete_tree(path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegDeleteValueA(HKEY key, const char *name)
{
    std::string path;
    if (!path_of(key, &path))
        return ERROR_INVALID_HANDLE;
    return platform::registry::delete_value(path, name ? name : "") ? ERROR_SUCCESS
                                                                     : ERROR_FILE_NOT_FOUND;
}

LONG RegEnumKeyA(HKEY key, DWORD index, char *name, DWORD size)
{
    std::string path;
    if (!path_of(key, &path))
        return ERROR_INVALID_HANDLE;
    std::vector<std::string> keys = platform::registry::subkeys(path);
    if (index >= keys.size())
        return ERROR_NO_MORE_ITEMS;
    if (!name || size < keys[index].size() + 1)
        return ERROR_MORE_DATA;
    memcpy(name, keys[index].c_str(), keys[index].size() + 1);
    return ERROR_SUCCESS;
}

// ---- registrar -----------------------------------------------------------------

namespace platform {
namespace {

struct Token {
    enum Kind { Word, Quoted, Open, Close, Equals } kind;
    std::string text;
};

bool tokenize(const std::string &script, std::vector<Token> *out)
{
    size_t i = 0, n = script.size();
    while (i < n) {
        char c = script[i];
        if (isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '{') {
            // A braced GUID is a key name, not a block.
            GUID g;
            if (i + 38 <= n && guid_from_string(script.substr(i, 38), &g)) {
                out->push_back({Token::Word, script.substr(i, 38)});
                i += 38;
                continue;
            }
            out->push_back({Token::Open, "{"});
            ++i;
        } else if (c == '}') {
            out->push_back({Token::Close, "}"});
            ++i;
        } else if (c == '=') {
            out->push_back({Token::Equals, "="});
            ++i;
        } else if (c == '\'') {
            // 'text', with '' for a quote inside.
            std::string text;
            ++i;
            bool closed = false;
            while (i < n) {
                if (script[i] == '\'') {
                    if (i + 1 < n && script[i + 1] == '\'') {
                        text += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                text += script[i++];
            }
            if (!closed)
                return false;
            out->push_back({Token::Quoted, text});
        } else {
            size_t j = i;
            while (j < n && !isspace(static_cast<unsigned char>(script[j])) &&
                   script[j] != '{' && script[j] != '}' && script[j] != '=' && script[j] != '\'')
                ++j;
            out->push_back({Token::Word, script.substr(i, j - i)});
            i = j;
        }
    }
    return true;
}

// Replaces %NAME% inside one token's text; values are never parsed again.
bool substitute(const std::string &in, const std::vector<Replacement> &table, std::string *out)
{
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            *out += in[i];
            continue;
        }
        size_t j = in.find('%', i + 1);
        if (j == std::string::npos)
            return false;
        std::string name = in.substr(i + 1, j - i - 1);
        if (name.empty()) {
            *out += '%';
        } else {
            const Replacement *r = nullptr;
            for (const Replacement &x : table)
                if (registry::lower(x.name) == registry::lower(name))
                    r = &x;
            if (!r)
                return false;
            *out += r->value;
        }
        i = j;
    }
    return true;
}

struct ScriptKey {
    enum Flag { Normal, NoRemove, ForceRemove, Delete } flag = Normal;
    std::string name;
    bool has_default = false;
    std::string default_value;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<ScriptKey> children;
};

class ScriptParser {
public:
    ScriptParser(const std::vector<Token> &tokens, const std::vector<Replacement> &table)
        : t_(tokens), table_(table) {}

    bool parse(std::vector<ScriptKey> *roots)
    {
        while (pos_ < t_.size()) {
            if (t_[pos_].kind != Token::Word)
                return false;
            std::string root = registry::lower(t_[pos_].text);
            if (root != "hkcr" && root != "hkey_classes_root")
                return false;  // only HKEY_CLASSES_ROOT is kept
            ++pos_;
            if (!expect(Token::Open) || !keys(roots) || !expect(Token::Close))
                return false;
        }
        return true;
    }

private:
    bool expect(Token::Kind k)
    {
        if (pos_ >= t_.size() || t_[pos_].kind != k)
            return false;
        ++pos_;
        return true;
    }
    bool is(Token::Kind k) const { return pos_ < t_.size() && t_[pos_].kind == k; }
    bool name(std::string *out)
    {
        if (!is(Token::Word) && !is(Token::Quoted))
            return false;
        if (!substitute(t_[pos_].text, table_, out) || out->empty() ||
            out->find('\\') != std::string::npos)
            return false;  // a key name is one level
        ++pos_;
        return true;
    }
    bool typed_value(std::string *out)
    {
        if (!expect(Token::Equals) || !is(Token::Word))
            return false;
        std::string type = registry::lower(t_[pos_].text);
        if (type != "s" && type != "d")
            return false;
        ++pos_;
        if (!is(Token::Quoted) && !is(Token::Word))
            return false;
        if (!substitute(t_[pos_].text, table_, out))
            return false;
        ++pos_;
        return true;
    }
    bool keys(std::vector<ScriptKey> *out)
    {
        while (pos_ < t_.size() && !is(Token::Close)) {
            if (is(Token::Word) && registry::lower(t_[pos_].text) == "val") {
                return false;  // a value outside a key
            }
            ScriptKey k;
            if (!key(&k))
                return false;
            out->push_back(std::move(k));
        }
        return true;
    }
    bool key(ScriptKey *k)
    {
        if (is(Token::Word)) {
            std::string w = registry::lower(t_[pos_].text);
            if (w == "noremove")
                k->flag = ScriptKey::NoRemove;
            else if (w == "forceremove")
                k->flag = ScriptKey::ForceRemove;
            else if (w == "delete")
                k->flag = ScriptKey::Delete;
            if (k->flag != ScriptKey::Normal)
                ++pos_;
        }
        if (!name(&k->name))
            return false;
        if (is(Token::Equals)) {
            if (!typed_value(&k->default_value))
                return false;
            k->has_default = true;
        }
        if (is(Token::Open)) {
            ++pos_;
            while (pos_ < t_.size() && !is(Token::Close)) {
                if (is(Token::Word) && registry::lower(t_[pos_].text) == "val") {
                    ++pos_;
                    std::string vname, vdata;
                    if (!name(&vname) || !typed_value(&vdata))
                        return false;
                    k->values.emplace_back(vname, vdata);
                } else {
                    ScriptKey child;
                    if (!key(&child))
                        return false;
                    k->children.push_back(std::move(child));
                }
            }
            if (!expect(Token::Close))
                return false;
        }
        return true;
    }

    const std::vector<Token> &t_;
    const std::vector<Replacement> &table_;
    size_t pos_ = 0;
};

void register_keys(registry::Store &s, const std::string &parent,
                   const std::vector<ScriptKey> &keys)
{
    for (const ScriptKey &k : keys) {
        std::string path = registry::join(parent, k.name);
        if (k.flag == ScriptKey::Delete) {
            s.erase_tree(path);
            continue;
        }
        if (k.flag == ScriptKey::ForceRemove)
            s.erase_tree(path);
        registry::Key &key = s.create(path);
        if (k.has_default)
            key.values[""] = registry::Value{"", k.default_value};
        for (const auto &v : k.values)
            key.values[registry::lower(v.first)] = registry::Value{v.first, v.second};
        register_keys(s, path, k.children);
    }
}

void unregister_keys(registry::Store &s, const std::string &parent,
                     const std::vector<ScriptKey> &keys)
{
    for (const ScriptKey &k : keys) {
        std::string path = registry::join(parent, k.name);
        if (k.flag == ScriptKey::Delete || !s.find(path))
            continue;
        if (k.flag == ScriptKey::ForceRemove) {
            s.erase_tree(path);
            continue;
        }
        unregister_keys(s, path, k.children);
        if (registry::Key *key = s.find(path))
            for (const auto &v : k.values)
                key->values.erase(registry::lower(v.first));
        if (k.flag != ScriptKey::NoRemove && !s.has_subkeys(path))
            s.erase_tree(path);
    }
}

}  // namespace

HRESULT run_registry_script(const std::string &script,
                            const std::vector<Replacement> &replacements, bool do_register)
{
    std::vector<Token> tokens;
    std::vector<ScriptKey> roots;
    if (!tokenize(script, &tokens) || !ScriptParser(tokens, replacements).parse(&roots))
        return E_INVALIDARG;
    // One transaction: the whole script or nothing reaches the file.
    bool ok = registry::transact(true, [&](registry::Store &s) {
        if (do_register)
            register_keys(s, "", roots);
        else
            unregister_keys(s, "", roots);
        return true;
    });
    return ok ? S_OK : REGDB_E_WRITEREGDB;
}

}  // namespace platform

// The registry: keys and values of the machine file's registry part, which
// drivers and clients read and change in memory (never in the file).
#include <cstring>

#include "internal.h"

namespace kern {

// Keeps an instance's registry as a tree of nodes and serves opens, deletes, value access and
// enumeration on it. The driver and client functions are thin wrappers over shared helpers:
// drivers work on the instance that instanceOrFault() returns, clients on the one they pass or the
// default. A path is cut into names, the tree is walked from regRoot, and the caller gets a RegKey
// pointing at the node, to be closed by the matching close call. Tree, values and write switches
// share regMutex, which the outer operation takes once; findValue(), writeRefused(), nodePath()
// and markDeleted() run under it.
RegNode *findChild(RegNode *n, const std::string &name);

namespace {

// Must stay in lower case and without a trailing backslash, because it is compared with the
// lowered path and the next character is checked apart.
const std::string kServicesRoot = "\\registry\\machine\\system\\currentcontrolset\\services";

// The names of a path relative to the services key; false for another root.
bool relativeParts(const std::string &path, std::vector<std::string> *parts)
{
    std::string rel = path;
    const std::string l = lower(path);
    if (l.rfind(kServicesRoot, 0) == 0) {
        // The cut is made in the original path, so new keys keep the caller's spelling. What
        // remains must be empty or start with a backslash, or a longer name such as "servicesX"
        // would pass as the services key.
        rel = path.substr(kServicesRoot.size());
        if (!rel.empty() && rel[0] != '\\')
            return false;
    } else if (!l.empty() && l[0] == '\\') {
        return false;
    }
    std::string cur;
    for (char c : rel) {
        if (c == '\\' || c == '/') {
            // Empty names are dropped, so leading, doubled and trailing separators do no harm:
            // "\\a\\\\b/" gives "a" and "b". An empty path gives no parts and still succeeds,
            // which means the services key itself.
            if (!cur.empty())
                parts->push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts->push_back(cur);
    return true;
}

// Climbs from the node towards the root, putting each name in front. The root has no parent and
// adds nothing, so the result has the same lowered, backslash-joined form as the entries of
// regWriteFaults.
std::string nodePath(const RegNode *n)
{
    std::string p;
    for (; n && n->parent; n = n->parent)
        p = lower(n->name) + (p.empty() ? "" : "\\" + p);
    return p;
}

// Expects a lowered path. A switch covers its own key and what lies below it:
// "tiro_present_devices" refuses "tiro_present_devices\\fenrw2k0" but not
// "tiro_present_devices_other", where the character after the prefix is no backslash.
bool writeRefused(Instance::Impl *impl, const std::string &path)
{
    for (const auto &f : impl->regWriteFaults)
        if (path == f || (path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == '\\'))
            return true;
    return false;
}

Status openKey(Instance::Impl *impl, const std::string &path, bool create, RegKey **out)
{
    if (!out)
        return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    std::vector<std::string> parts;
    if (!relativeParts(path, &parts))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    std::lock_guard<std::mutex> lock(impl->regMutex);
    // The switch is checked before the walk, so a refused create leaves no half-built path behind.
    // It also refuses a create whose key already exists.
    if (create) {
        std::string p;
        for (const auto &part : parts)
            p += (p.empty() ? "" : "\\") + lower(part);
        if (writeRefused(impl, p))
            return STATUS_ACCESS_DENIED;
    }
    RegNode *n = impl->regRoot;
    for (const auto &part : parts) {
        RegNode *c = findChild(n, part);
        if (!c) {
            if (!create)
                return STATUS_OBJECT_NAME_NOT_FOUND;
            // regNodes owns the nodes, while children and parent are plain pointers. The vector
            // may grow without moving the nodes, since it holds them through unique_ptr.
            impl->regNodes.push_back(std::make_unique<RegNode>());
            c = impl->regNodes.back().get();
            c->name = part;
            c->parent = n;
            n->children.push_back(c);
        }
        n = c;
    }
    *out = new RegKey{impl, n};
    return STATUS_SUCCESS;
}

// Marks and empties the whole subtree but frees nothing. Unhooking the top node from its parent's
// list is left to the caller.
void markDeleted(RegNode *n)
{
    n->deleted = true;
    n->values.clear();
    for (RegNode *c : n->children)
        markDeleted(c);
    n->children.clear();
}

// The services key itself cannot be deleted: a path without names is answered as not found, which
// also guarantees that the node found below has a parent.
Status deleteKey(Instance::Impl *impl, const std::string &path)
{
    std::vector<std::string> parts;
    if (!relativeParts(path, &parts) || parts.empty())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    std::lock_guard<std::mutex> lock(impl->regMutex);
    RegNode *n = impl->regRoot;
    for (const auto &part : parts) {
        n = findChild(n, part);
        if (!n)
            return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // Deleting a key deletes what lies under it, switched keys included.
    const std::string p = nodePath(n);
    if (writeRefused(impl, p))
        return STATUS_ACCESS_DENIED;
    // A switch further down blocks the delete too. With a switch on "a\\b", deleting "a" is
    // refused, as it would take "a\\b" with it.
    for (const auto &f : impl->regWriteFaults)
        if (f.size() > p.size() && f.compare(0, p.size(), p) == 0 && f[p.size()] == '\\')
            return STATUS_ACCESS_DENIED;
    // This removes the pointer from the parent's list, so later walks no longer find the key and a
    // create of the same path makes a new node.
    std::erase(n->parent->children, n);
    // The node's memory stays with the instance: keys still open on it see
    // an empty, deleted key.
    markDeleted(n);
    return STATUS_SUCCESS;
}

// Under the key's registry lock.
const RegValue *findValue(const RegKey *key, const std::string &name)
{
    const std::string l = lower(name);
    for (const auto &v : key->node->values)
        if (lower(v.name) == l)
            return &v;
    return nullptr;
}

bool validKey(const RegKey *key)
{
    return key && key->impl && key->node;
}

// Type and size are reported even when the buffer is too small, so a caller can ask first and come
// back with enough room. An empty value succeeds without a buffer. A deleted key holds no values
// and answers not found.
Status queryValue(RegKey *key, const std::string &name, uint32_t *type, void *data, uint32_t size, uint32_t *needed)
{
    if (!validKey(key))
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(key->impl->regMutex);
    const RegValue *v = findValue(key, name);
    if (!v)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (type)
        *type = v->type;
    const auto n = static_cast<uint32_t>(v->data.size());
    if (needed)
        *needed = n;
    if (n > size || (n && !data))
        return STATUS_BUFFER_TOO_SMALL;
    if (n)
        std::memcpy(data, v->data.data(), n);
    return STATUS_SUCCESS;
}

// Stores the bytes as given and adds no terminating zero to a string. Names match without regard
// to case, and an existing value is replaced in its place, taking the new spelling, so a key holds
// one value per name.
Status setValue(RegKey *key, const std::string &name, uint32_t type, const void *data, uint32_t bytes)
{
    if (!validKey(key) || name.empty())
        return STATUS_INVALID_PARAMETER;
    if ((type != REG_SZ && type != REG_DWORD) || (type == REG_DWORD && bytes != 4) || (bytes && !data))
        return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(key->impl->regMutex);
    // Tested before the switch: the node of a deleted key still has its parent link, but nothing
    // may be stored in it again.
    if (key->node->deleted)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (writeRefused(key->impl, nodePath(key->node)))
        return STATUS_ACCESS_DENIED;
    RegValue v;
    v.name = name;
    v.type = type;
    v.data.assign(static_cast<const char *>(data), bytes);
    const std::string l = lower(name);
    for (auto &o : key->node->values) {
        if (lower(o.name) == l) {
            o = std::move(v);
            return STATUS_SUCCESS;
        }
    }
    key->node->values.push_back(std::move(v));
    return STATUS_SUCCESS;
}

// The index counts the children present now, so deleting a subkey moves the later ones down by
// one. The size includes the terminating zero: "fenrw2K0" needs 9 bytes.
Status enumSubkey(RegKey *key, uint32_t index, char *buffer, size_t bufferSize, size_t *needed)
{
    if (!validKey(key))
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(key->impl->regMutex);
    if (index >= key->node->children.size())
        return STATUS_NO_MORE_ENTRIES;
    const std::string &name = key->node->children[index]->name;
    if (needed)
        *needed = name.size() + 1;
    if (!buffer || bufferSize < name.size() + 1)
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return STATUS_SUCCESS;
}

// Clears the out pointer when there is no instance, so that callers see null after this failure
// just as after those of openKey().
Status driverOpen(const char *what, const std::string &path, bool create, RegKey **out)
{
    Instance::Impl *impl = instanceOrFault(what);
    if (!impl) {
        if (out)
            *out = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    return openKey(impl, path, create, out);
}

Instance::Impl *clientSide(Instance *instance)
{
    return (instance ? instance : &Instance::defaultInstance())->impl();
}

} // namespace

// ---- driver side ------------------------------------------------------------------

Status regOpenKey(const std::string &path, RegKey **out)
{
    return driverOpen("regOpenKey", path, false, out);
}

Status regCreateKey(const std::string &path, RegKey **out)
{
    return driverOpen("regCreateKey", path, true, out);
}

Status regDeleteKey(const std::string &path)
{
    Instance::Impl *impl = instanceOrFault("regDeleteKey");
    return impl ? deleteKey(impl, path) : STATUS_UNSUCCESSFUL;
}

void regCloseKey(RegKey *key)
{
    delete key;
}

// Reads into four bytes, so a longer value comes back as too small and is reported as a wrong
// type. A string of four bytes fits but fails the type test.
Status regQueryDword(RegKey *key, const std::string &name, uint32_t *value)
{
    uint32_t type = 0, needed = 0;
    uint8_t b[4] = {};
    Status s = queryValue(key, name, &type, b, sizeof b, &needed);
    if (s == STATUS_BUFFER_TOO_SMALL || (statusOk(s) && (type != REG_DWORD || needed != 4)))
        return STATUS_INVALID_PARAMETER;
    if (!statusOk(s))
        return s;
    if (value)
        *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return STATUS_SUCCESS;
}

// Takes the lock itself and reads the value in place, so the length need not be known beforehand.
// The text ends at the first zero, or at the last byte if there is none.
Status regQueryString(RegKey *key, const std::string &name, std::string *value)
{
    if (!validKey(key))
        return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(key->impl->regMutex);
    const RegValue *v = findValue(key, name);
    if (!v)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (v->type != REG_SZ)
        return STATUS_INVALID_PARAMETER;
    if (value)
        *value = v->data.substr(0, v->data.find('\0'));
    return STATUS_SUCCESS;
}

Status regEnumSubkey(RegKey *key, uint32_t index, char *buffer, size_t bufferSize, size_t *needed)
{
    return enumSubkey(key, index, buffer, bufferSize, needed);
}

Status regSetValue(RegKey *key, const std::string &name, uint32_t type, const void *data, uint32_t bytes)
{
    return setValue(key, name, type, data, bytes);
}

Status regQueryValue(RegKey *key, const std::string &name, uint32_t *type, void *data, uint32_t size,
                     uint32_t *needed)
{
    return queryValue(key, name, type, data, size, needed);
}

// ---- client side -------------------------------------------------------------------

Status kRegOpenKey(const char *path, RegKey **out, Instance *instance)
{
    return openKey(clientSide(instance), path ? path : "", false, out);
}

Status kRegCreateKey(const char *path, RegKey **out, Instance *instance)
{
    return openKey(clientSide(instance), path ? path : "", true, out);
}

Status kRegDeleteKey(const char *path, Instance *instance)
{
    return deleteKey(clientSide(instance), path ? path : "");
}

Status kRegEnumSubkey(RegKey *key, uint32_t index, char *buffer, size_t bufferSize, size_t *needed)
{
    return enumSubkey(key, index, buffer, bufferSize, needed);
}

Status kRegQueryValue(RegKey *key, const char *name, uint32_t *type, void *data, uint32_t size, uint32_t *needed)
{
    return queryValue(key, name ? name : "", type, data, size, needed);
}

Status kRegSetValue(RegKey *key, const char *name, uint32_t type, const void *data, uint32_t bytes)
{
    return setValue(key, name ? name : "", type, data, bytes);
}

void kRegCloseKey(RegKey *key)
{
    delete key;
}

// ---- the fault switch ----------------------------------------------------------------

void Instance::failRegistryWritesUnder(const std::string &path)
{
    std::lock_guard<std::mutex> lock(m_impl->regMutex);
    if (path.empty()) {
        m_impl->regWriteFaults.clear();
        return;
    }
    std::vector<std::string> parts;
    if (!relativeParts(path, &parts) || parts.empty())
        return;
    std::string p;
    for (const auto &part : parts)
        p += (p.empty() ? "" : "\\") + lower(part);
    m_impl->regWriteFaults.push_back(p);
}

} // namespace kern

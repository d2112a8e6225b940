#pragma once
// Binds the DSP analyzer library the way the station always has: by file name
// and entry name, at the first call of each entry. The library is loaded from
// the code folder (the executable's own) when the first entry is asked for; a
// found entry is cached. Standard-call names carry '@' and their byte count
// ("_SetChannel_VB@36"); an ELF symbol cannot hold '@', so the library spells
// it '_' ("_SetChannel_VB_36") and the lookup applies that one rule.
#include <QString>

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvo
{

// The classic error of a failed bind. Until the shared error value of the core
// is in place the binder carries its own: number 0 means bound.
struct DspBindError {
    int number = 0;
    QString source;
    QString description;
    bool failed() const { return number != 0; }
};

inline constexpr int kErrDllLoad = 48;           // "Error in loading DLL"
inline constexpr int kErrDllEntryNotFound = 453; // "Specified DLL function not found"

class DspBinder
{
  public:
    // libraryPath empty: "<code folder>/libgorlan.so".
    explicit DspBinder(std::string libraryPath = {});
    ~DspBinder();
    DspBinder(const DspBinder &) = delete;
    DspBinder &operator=(const DspBinder &) = delete;

    // The program's binder; it keeps the library loaded until the process ends.
    static DspBinder &instance();

    // The entry's address, or null with *error filled (48 when the library
    // cannot be loaded, 453 when it has no such entry). A library that failed
    // to load is tried again at the next call.
    void *entry(std::string_view entryName, DspBindError *error = nullptr);

    template <class Fn> Fn *function(std::string_view entryName, DspBindError *error = nullptr)
    {
        return reinterpret_cast<Fn *>(entry(entryName, error));
    }

    bool loaded() const;
    const std::string &libraryPath() const { return m_path; }

    // "_SetChannel_VB@36" -> "_SetChannel_VB_36"; other names unchanged.
    static std::string symbolName(std::string_view entryName);
    // The folder of the running executable, with a trailing '/'.
    static std::string codeFolder();

  private:
    std::string m_path;
    mutable std::mutex m_mutex;
    void *m_handle = nullptr;
    bool m_unloadAtEnd = true;
    std::unordered_map<std::string, void *> m_cache;
};

} // namespace orvo

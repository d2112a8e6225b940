/*
 * Turns a path into either the file's complete bytes or a result saying why there are none. The
 * checks run on the open descriptor, so the file that was judged is the one that gets read. The
 * stated size serves for an early refusal and for the first buffer; the read loop then counts real
 * bytes against the limit. Text is left empty on every result but Ok.
 */
#include "outsidefile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo
{

namespace
{

// Whole multiples of 1 MiB are given in MiB, other limits in bytes: 1048576 gives "1 MiB", 8 gives
// "8 bytes".
std::string limitText(std::size_t limit)
{
    if (limit % (std::size_t(1) << 20) == 0)
        return std::to_string(limit >> 20) + " MiB";
    return std::to_string(limit) + " bytes";
}

} // namespace

OutsideRead readOutsideFile(const std::string &path, std::string *text, std::string *why, std::size_t limit)
{
    text->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return OutsideRead::Missing;
        *why = std::string("cannot be opened: ") + std::strerror(errno);
        return OutsideRead::Refused;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = "is not a regular file";
        return OutsideRead::Refused;
    }
    if (st.st_size < 0 || std::size_t(st.st_size) > limit) {
        ::close(fd);
        *why = "is longer than " + limitText(limit);
        return OutsideRead::Refused;
    }
    // Read one byte past the limit, so a file that grows meanwhile is still refused.
    text->resize(std::size_t(st.st_size) + 1 <= limit ? std::size_t(st.st_size) + 1 : limit + 1);
    std::size_t got = 0;
    for (;;) {
        // A full buffer doubles, capped at one byte past the limit. With a stated size of 0 and a
        // limit of 8 it can grow 1, 2, 4, 8, 9; a ninth byte read ends the loop and means refusal.
        if (got == text->size()) {
            if (got > limit)
                break;
            text->resize(text->size() * 2 < limit + 1 ? text->size() * 2 : limit + 1);
        }
        const ssize_t n = ::read(fd, text->data() + got, text->size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first because close may change errno.
            const int e = errno;
            ::close(fd);
            text->clear();
            *why = std::string("cannot be read: ") + std::strerror(e);
            return OutsideRead::Refused;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    if (got > limit) {
        text->clear();
        *why = "is longer than " + limitText(limit);
        return OutsideRead::Refused;
    }
    text->resize(got);
    return OutsideRead::Ok;
}

} // namespace orvo

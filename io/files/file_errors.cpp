/*
 * Turns error numbers and library error codes into short reason texts. The switch on errno values
 * holds all the fixed wording. Error codes are first reduced to an errno value where one can be
 * found, then sent through that same switch, so one cause reads alike from either source. What
 * cannot be reduced keeps the system's own message.
 */
#include "io/files/file_errors.h"

#include <cerrno>
#include <cstring>

#include "io/files/system_file_calls.h"

namespace quillfen {

std::string describe_file_error(int error_number) {
    switch (error_number) {
        case ENOENT:
            return "no such file or folder";
        case EACCES:
        case EPERM:
            return "permission denied";
        case ENOSPC:
            return "the disk is full";
        case EISDIR:
            return "is a folder, not a file";
        case EROFS:
            return "the disk is read-only";
        case ENAMETOOLONG:
            return "the name is too long";
        case ENOTDIR:
            return "a part of the path is not a folder";
        case EMFILE:
        case ENFILE:
            return "too many files are open";
        case ELOOP:
            return "the symbolic links go round in a loop";
#ifdef EDQUOT
        // Guarded, like the other cases under a condition, because not every platform defines this
        // macro.
        case EDQUOT:
            return "the disk quota is exhausted";
#endif
        case EIO:
            return "the disk could not be read or written (an input/output error)";
        case EFBIG:
            return "the file is larger than the disk or the system allows";
        case EEXIST:
            return "a file of that name is in the way";
        case ENOTEMPTY:
            return "the folder is not empty";
        case EBUSY:
#ifdef ETXTBSY
        case ETXTBSY:
#endif
            return "the file is in use";
        case EXDEV:
            return "the file is on another disk";
        case ENOMEM:
            return "not enough memory";
        case EPIPE:
            return "the reading end of the pipe is closed";
        case EAGAIN:
            return "the file is not ready; try again";
        case EINTR:
            return "the operation was interrupted";
        case EINVAL:
            return "the file system does not take this request";
        case ENXIO:
        case ENODEV:
            return "no such device";
        case EBADF:
            return "the file is not open for this";
#ifdef EOVERFLOW
        case EOVERFLOW:
            return "the file is too large to be handled here";
#endif
#ifdef ESTALE
        case ESTALE:
            return "the network file is gone (a stale handle)";
#endif
#ifdef ETIMEDOUT
        case ETIMEDOUT:
            return "the disk or network did not answer in time";
#endif
#ifdef EMLINK
        case EMLINK:
            return "the file has too many links";
#endif
        // Any value without a case, 0 included, keeps its number and the system's text, so the
        // cause can still be looked up.
        default:
            return "the system refused it (error " + std::to_string(error_number) + ": " +
                   std::strerror(error_number) + ")";
    }
}

std::string describe_error_code(const std::error_code& error) {
    // The library maps the codes it knows to the generic category, whose values are errno values;
    // on Linux, system code 2 becomes generic ENOENT and gets that case's text.
    const std::error_condition condition = error.default_error_condition();
    if (condition.category() == std::generic_category())
        return describe_file_error(condition.value());
    // Second chance for system codes the library left unmapped. The number is used only when the
    // conversion reports success.
    if (int error_number = 0; error.category() == std::system_category() &&
                              errno_of_system_error(error.value(), error_number))
        return describe_file_error(error_number);
    return "the system refused it (" + error.message() + ")";
}

}  // namespace quillfen

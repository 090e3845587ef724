// Following a name's symbolic links one at a time, each from the directory
// it stands in, so that no path grows too long however far the links lead.
#ifndef FNRENUM_LINKS_H
#define FNRENUM_LINKS_H

#include <string>

// As many symbolic links as the system follows in one path.
constexpr int max_link_hops = 40;

// The directory of path and its last name: "." for a bare name, "/" for one
// at the root.
void split_path(const std::string &path, std::string &dir, std::string &base);

enum class link_step { not_a_link, followed, failed };

// When base in the directory open as dir_fd (O_PATH) is a symbolic link,
// moves dir_fd, directory (a path of it, for messages) and base to where
// the link leads; a directory left stays open, for the caller to close
// when it owns it. failed, with errno set, when
// the link cannot be read or its directory opened; an empty link leads
// nowhere, as the system reads it.
link_step follow_link(int &dir_fd, std::string &directory, std::string &base);

#endif

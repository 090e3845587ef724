// File names as a person reads them: a name may hold any byte but '/' and NUL,
// and a control byte written raw can retitle a terminal or split a message in two.
#ifndef FNRENUM_QUOTE_H
#define FNRENUM_QUOTE_H

#include <string>

// The name as it is when it holds nothing a terminal acts on, else in the
// shell's $'...' form, with each such byte escaped.
std::string shown_name(const std::string &name);

// The name always quoted: '...' when it holds nothing a terminal acts on,
// else the $'...' form.
std::string quoted_name(const std::string &name);

// A name as -l writes it, ended by terminator: exact for the program that
// reads the list, shown as for a person when a newline ends it on a terminal.
std::string listed_name(const std::string &name, char terminator);

#endif

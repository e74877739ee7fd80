// Quoting of text placed into a bash command line.
//
//   DoubleQuoted("KEL archive done")  -> "KEL archive done"   (with the quotes)
//   DoubleQuoted("a\"$(id)`x`\\")      -> "a\"\$(id)\`x\`\\"
//   ShellWord("/misc/disk1/out.txt")   -> /misc/disk1/out.txt
//   ShellWord("/tmp/a b")              -> '/tmp/a b'
//   ShellWord("it's")                  -> 'it'\''s'
#ifndef KELLIBRARY_FACTS_QUOTING_H_
#define KELLIBRARY_FACTS_QUOTING_H_

#include <string>
#include <string_view>

namespace kellibrary {

// `text` between double quotes, with a backslash before each \ " $ and `,
// so bash hands the text over unchanged and runs nothing in it. Ordinary
// text gives exactly the quoted form.
std::string DoubleQuoted(std::string_view text);

// `text` as one shell word: unchanged when non-empty and every character is
// in [A-Za-z0-9_./:@%+,=-], otherwise single-quoted.
std::string ShellWord(std::string_view text);

}  // namespace kellibrary

#endif  // KELLIBRARY_FACTS_QUOTING_H_

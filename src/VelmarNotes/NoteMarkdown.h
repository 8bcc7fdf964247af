#pragma once
// The notes preview's page: a line-oriented Markdown dialect of its own
// (headings, rules, pipe tables, lists, one-line quotes, fenced code,
// per-line paragraphs; code spans, links, images and emphasis inline)
// rendered to one complete HTML page that runs no script and loads nothing.
// Every block starts with a marker carrying its first source line, so the
// preview can follow the editor. Pure functions.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VelmarNotes {

namespace NoteMarkdown {

// The page's head, up to and including "<main>".
std::string_view pageTemplate();

// `images` maps an image target as written to its "data:image/…" address.
// Without a document path links and images stay as text.
std::string html(std::string_view markdown, const std::optional<std::string>& documentPath,
                 const std::map<std::string, std::string, std::less<>>& images = {});
// Every image target of the text, code included, in order, with repeats.
std::vector<std::string> imageReferences(std::string_view markdown);
// A heading's anchor before repeats are numbered.
std::string anchor(std::string_view heading);
// "&", "<", ">", the double and the single quote as entities.
std::string escaped(std::string_view text);

}  // namespace NoteMarkdown

namespace NoteSyntaxHighlight {
std::string html(std::string_view line, std::string_view language);
}

}  // namespace VelmarNotes

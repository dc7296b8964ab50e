/*
 * Supplies the source-tree checks with the project root, a reader for whole files, and a scanner
 * that hides comments and literals. code_only walks the text once as a state machine over code,
 * line-comment, block-comment, string, character and raw-string states. Every byte it hides
 * becomes a space, but newlines stay, so the result keeps the input's length and line numbering.
 * slurp reads a file in binary mode, so its bytes come back unchanged.
 */
#include "source_tree.hpp"

#include <cctype>
#include <cstddef>
#include <fstream>
#include <sstream>

namespace kest::testing::source_tree {

namespace fs = std::filesystem;

const fs::path kRoot = KEST_SOURCE_ROOT;

const std::vector<const char *> kCodeTops = {"core", "sdk", "sched", "updater", "platform", "util"};

std::string code_only(const std::string &text) {
    std::string out = text;
    // out starts as a copy of text and bytes are only overwritten in it, so indexes into text and
    // out always match.
    enum class State { Code, Line, Block, String, Char, Raw } state = State::Code;
    std::string raw_end;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        auto blank = [&](std::size_t k) {
            if (text[k] != '\n') out[k] = ' ';
        };
        switch (state) {
        case State::Code:
            if (c == '/' && next == '/') {
                state = State::Line;
                blank(i);
            } else if (c == '/' && next == '*') {
                state = State::Block;
                blank(i);
                blank(++i);
            } else if (c == 'R' && next == '"' && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
                const std::size_t open = text.find('(', i + 2);
                if (open == std::string::npos) break;
                // For R"xy(abc)xy" the terminator is )xy", and everything from R through '(' is
                // blanked.
                raw_end = ")" + text.substr(i + 2, open - i - 2) + "\"";
                state = State::Raw;
                for (std::size_t k = i; k <= open; ++k) blank(k);
                i = open;
            } else if (c == '"') {
                state = State::String;
            } else if (c == '\'') {
                state = State::Char;
            }
            break;
        case State::Line:
            if (c == '\n') {
                state = State::Code;
            } else {
                blank(i);
            }
            break;
        case State::Block:
            blank(i);
            if (c == '*' && next == '/') {
                blank(++i);
                state = State::Code;
            }
            break;
        case State::String:
        case State::Char:
            // An escape hides both the backslash and the byte after it, so \" or \' does not end
            // the literal.
            if (c == '\\') {
                blank(i);
                if (i + 1 < text.size()) blank(++i);
            } else if ((state == State::String && c == '"') || (state == State::Char && c == '\'')) {
                state = State::Code;
            } else {
                blank(i);
            }
            break;
        case State::Raw:
            if (text.compare(i, raw_end.size(), raw_end) == 0) {
                // This blanks the terminator except for its final quote; i then lands on that
                // quote, so the loop's ++i resumes right after it.
                for (std::size_t k = i; k + 1 < i + raw_end.size(); ++k) blank(k);
                i += raw_end.size() - 1;
                state = State::Code;
            } else {
                blank(i);
            }
            break;
        }
    }
    return out;
}

std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace kest::testing::source_tree

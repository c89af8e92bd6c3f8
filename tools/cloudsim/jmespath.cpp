/*
 * Evaluates a subset of JMESPath queries against a Json value. Lex turns the text into tokens that
 * always end with one kEof token. Parser builds a tree of shared Nodes by top-down operator
 * precedence, where BindingPower decides how far each infix token binds. Eval then walks that tree
 * against the data; projections, filters and flatten produce arrays and drop null results. Any
 * lexing, parsing or evaluation error, including unknown functions, is turned into nullopt by
 * EvaluateQuery.
 */
#include "cloudsim/jmespath.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace skerrymoor::cloudsim {
namespace {

// "[]" and "[?" each lex to one token (kFlatten, kFilter), so the parser never has to look behind
// a plain '['.
enum class Tok {
  kEof,
  kIdent,
  kQuoted,
  kRaw,
  kNumber,
  kDot,
  kStar,
  kLBracket,
  kRBracket,
  kFlatten,
  kFilter,
  kLBrace,
  kRBrace,
  kColon,
  kComma,
  kPipe,
  kLParen,
  kRParen,
  kAmp,
  kEq,
  kNe,
  kAt,
};

// text is filled for identifiers, quoted and raw strings; number only for kNumber.
struct Token {
  Tok kind = Tok::kEof;
  std::string text;
  long number = 0;
};

// Thrown by the lexer, the parser and Eval alike; EvaluateQuery catches every std::exception, so
// the message is never shown.
struct ParseError : std::runtime_error {
  ParseError() : std::runtime_error("invalid query") {}
};

// Whitespace between tokens is skipped and never kept. Any character outside the handled set
// throws, e.g. '<', '>', a single '=' or a single '!'.
std::vector<Token> Lex(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    Token t;
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) {
        ++j;
      }
      t.kind = Tok::kIdent;
      t.text = std::string(s.substr(i, j - i));
      i = j;
    } else if (c == '"' || c == '\'' || c == '`') {
      size_t j = i + 1;
      std::string text;
      while (j < s.size() && s[j] != c) {
        if (s[j] == '\\' && j + 1 < s.size()) {
          ++j;
        }
        text += s[j++];
      }
      if (j >= s.size()) {
        throw ParseError();
      }
      t.kind = c == '"' ? Tok::kQuoted : Tok::kRaw;
      if (c == '`') {  // JSON literal: only strings and numbers are needed here
        t.text = text;
        // Only one pair of surrounding double quotes is stripped. Numbers stay text, so `5` is the
        // string "5" and never equals a numeric field.
        if (!text.empty() && text.front() == '"' && text.back() == '"' && text.size() >= 2) {
          t.text = text.substr(1, text.size() - 2);
        }
      } else {
        t.text = text;
      }
      i = j + 1;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '-' && i + 1 < s.size() &&
                std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i + 1;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
        ++j;
      }
      t.kind = Tok::kNumber;
      t.number = std::stol(std::string(s.substr(i, j - i)));
      i = j;
    } else if (c == '[') {
      // The look-ahead is only one character: "[ ]" with a space lexes as kLBracket then
      // kRBracket, not as kFlatten.
      if (i + 1 < s.size() && s[i + 1] == ']') {
        t.kind = Tok::kFlatten;
        i += 2;
      } else if (i + 1 < s.size() && s[i + 1] == '?') {
        t.kind = Tok::kFilter;
        i += 2;
      } else {
        t.kind = Tok::kLBracket;
        ++i;
      }
    } else if (c == '=' && i + 1 < s.size() && s[i + 1] == '=') {
      t.kind = Tok::kEq;
      i += 2;
    } else if (c == '!' && i + 1 < s.size() && s[i + 1] == '=') {
      t.kind = Tok::kNe;
      i += 2;
    } else {
      switch (c) {
        case '.':
          t.kind = Tok::kDot;
          break;
        case '*':
          t.kind = Tok::kStar;
          break;
        case ']':
          t.kind = Tok::kRBracket;
          break;
        case '{':
          t.kind = Tok::kLBrace;
          break;
        case '}':
          t.kind = Tok::kRBrace;
          break;
        case ':':
          t.kind = Tok::kColon;
          break;
        case ',':
          t.kind = Tok::kComma;
          break;
        case '|':
          t.kind = Tok::kPipe;
          break;
        case '(':
          t.kind = Tok::kLParen;
          break;
        case ')':
          t.kind = Tok::kRParen;
          break;
        case '&':
          t.kind = Tok::kAmp;
          break;
        case '@':
          t.kind = Tok::kAt;
          break;
        default:
          throw ParseError();
      }
      ++i;
    }
    out.push_back(std::move(t));
  }
  // The trailing kEof sentinel lets Peek and Next run past the end safely, since both clamp to the
  // last token.
  out.push_back(Token{});
  return out;
}

struct Node;
using NodePtr = std::shared_ptr<Node>;

enum class Kind {
  kIdentity,
  kField,
  kSub,
  kIndex,
  kProjection,
  kValueProjection,
  kFlatten,
  kFilter,
  kPipe,
  kHash,
  kList,
  kLiteral,
  kCompare,
  kFunction,
  kExpref,
};

// NOLINTNEXTLINE(bugprone-exception-escape): its implicit moves only move strings and json values
struct Node {
  // Which members a node uses depends on kind: left and right for binary nodes, cond for the
  // filter test, children for list items, hash values and function arguments, and keys running
  // parallel to children in a hash.
  Kind kind = Kind::kIdentity;
  std::string name;  // field name, function name, hash keys via `keys`
  long index = 0;
  bool negate = false;  // kCompare: != instead of ==
  Json literal;
  NodePtr left, right, cond;
  std::vector<std::string> keys;
  std::vector<NodePtr> children;
};

NodePtr Make(Kind kind) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  return n;
}

// Tokens at 0 (comma, closers, numbers, kEof) end any expression. Values below 10 also end a
// projection's right side in ProjectionRhs: pipe, comparison and flatten.
int BindingPower(Tok t) {
  switch (t) {
    case Tok::kPipe:
      return 1;
    case Tok::kEq:
    case Tok::kNe:
      return 5;
    case Tok::kFlatten:
      return 9;
    case Tok::kStar:
      return 20;
    case Tok::kFilter:
      return 21;
    case Tok::kDot:
      return 40;
    case Tok::kLBrace:
      return 50;
    case Tok::kLBracket:
      return 55;
    case Tok::kLParen:
      return 60;
    default:
      return 0;
  }
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  NodePtr Parse() {
    NodePtr n = Expression(0);
    if (Peek().kind != Tok::kEof) {
      throw ParseError();
    }
    return n;
  }

 private:
  const Token& Peek(size_t ahead = 0) const {
    // Clamping makes every read past the end return the kEof sentinel.
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  // pos_ keeps growing past the end, but the index is clamped, so repeated calls keep returning
  // kEof.
  Token Next() { return tokens_[std::min(pos_++, tokens_.size() - 1)]; }
  void Expect(Tok kind) {
    if (Next().kind != kind) {
      throw ParseError();
    }
  }

  // Trace "a.b | c": Nud makes field a; '.' (40) binds above 0, so Led builds Sub(a, b); '|' (1)
  // still binds above 0, giving Pipe(Sub(a, b), c).
  NodePtr Expression(int rbp) {
    NodePtr left = Nud(Next());
    while (rbp < BindingPower(Peek().kind)) {
      left = Led(Next(), left);
    }
    return left;
  }

  NodePtr Nud(const Token& t) {
    switch (t.kind) {
      case Tok::kIdent:
      case Tok::kQuoted: {
        auto n = Make(Kind::kField);
        n->name = t.text;
        return n;
      }
      case Tok::kRaw: {
        auto n = Make(Kind::kLiteral);
        n->literal = t.text;
        return n;
      }
      case Tok::kAt:
        return Make(Kind::kIdentity);
      // A leading '*' projects over the values of the current object, e.g. "*.name".
      case Tok::kStar: {
        auto n = Make(Kind::kValueProjection);
        n->left = Make(Kind::kIdentity);
        n->right = ProjectionRhs(BindingPower(Tok::kStar));
        return n;
      }
      case Tok::kFlatten: {
        auto flat = Make(Kind::kFlatten);
        flat->left = Make(Kind::kIdentity);
        auto n = Make(Kind::kProjection);
        n->left = flat;
        n->right = ProjectionRhs(BindingPower(Tok::kFlatten));
        return n;
      }
      case Tok::kFilter:
        return FilterAfter(Make(Kind::kIdentity));
      case Tok::kLBrace:
        return Hash();
      // In prefix position, "[2]" is an index into the current value and "[*]" a projection of it;
      // anything else is read as a multiselect list such as "[a, b]".
      case Tok::kLBracket: {
        if (Peek().kind == Tok::kNumber) {
          auto idx = Make(Kind::kIndex);
          idx->index = Next().number;
          Expect(Tok::kRBracket);
          return idx;
        }
        if (Peek().kind == Tok::kStar && Peek(1).kind == Tok::kRBracket) {
          pos_ += 2;
          auto n = Make(Kind::kProjection);
          n->left = Make(Kind::kIdentity);
          n->right = ProjectionRhs(BindingPower(Tok::kStar));
          return n;
        }
        return List();
      }
      case Tok::kAmp: {
        auto n = Make(Kind::kExpref);
        // Parsed with rbp 0, so inside sort_by(x, &key) the reference stops at the ')' or ',' that
        // follows, since both have binding power 0.
        n->left = Expression(0);
        return n;
      }
      default:
        throw ParseError();
    }
  }

  NodePtr Led(const Token& t, const NodePtr& left) {
    switch (t.kind) {
      case Tok::kDot: {
        if (Peek().kind == Tok::kStar) {
          Next();
          auto n = Make(Kind::kValueProjection);
          n->left = left;
          n->right = ProjectionRhs(BindingPower(Tok::kStar));
          return n;
        }
        auto n = Make(Kind::kSub);
        n->left = left;
        // DotRhs parses with rbp 40, so in "a.b.c" the second '.' does not bind above it and the
        // tree nests left: Sub(Sub(a, b), c).
        n->right = DotRhs(BindingPower(Tok::kDot));
        return n;
      }
      case Tok::kPipe: {
        auto n = Make(Kind::kPipe);
        n->left = left;
        // The right side is parsed at the pipe's own power, so a later '|' does not bind inside it
        // and "a|b|c" groups as (a|b)|c.
        n->right = Expression(BindingPower(Tok::kPipe));
        return n;
      }
      // After an expression, only "[n]" and "[*]" are accepted; slices such as "[0:2]" or
      // bracketed names throw.
      case Tok::kLBracket: {
        if (Peek().kind == Tok::kNumber) {
          auto idx = Make(Kind::kIndex);
          idx->index = Next().number;
          Expect(Tok::kRBracket);
          auto n = Make(Kind::kSub);
          n->left = left;
          n->right = idx;
          return n;
        }
        if (Peek().kind == Tok::kStar && Peek(1).kind == Tok::kRBracket) {
          pos_ += 2;
          auto n = Make(Kind::kProjection);
          n->left = left;
          n->right = ProjectionRhs(BindingPower(Tok::kStar));
          return n;
        }
        throw ParseError();
      }
      case Tok::kFlatten: {
        auto flat = Make(Kind::kFlatten);
        flat->left = left;
        auto n = Make(Kind::kProjection);
        n->left = flat;
        n->right = ProjectionRhs(BindingPower(Tok::kFlatten));
        return n;
      }
      case Tok::kFilter:
        return FilterAfter(left);
      case Tok::kEq:
      case Tok::kNe: {
        auto n = Make(Kind::kCompare);
        n->negate = t.kind == Tok::kNe;
        n->left = left;
        // Compared at power 5, so "a == b | c" groups as (a == b) | c.
        n->right = Expression(BindingPower(t.kind));
        return n;
      }
      case Tok::kLParen: {
        // A call needs a bare field name before '(': "length(x)" works, while "a.length(x)" or
        // "'x'(y)" throws. If ')' never comes, Expression at kEof throws, so the loop cannot run
        // forever.
        if (left->kind != Kind::kField) {
          throw ParseError();
        }
        auto n = Make(Kind::kFunction);
        n->name = left->name;
        while (Peek().kind != Tok::kRParen) {
          n->children.push_back(Expression(0));
          if (Peek().kind == Tok::kComma) {
            Next();
          }
        }
        Expect(Tok::kRParen);
        return n;
      }
      default:
        throw ParseError();
    }
  }

  NodePtr FilterAfter(NodePtr left) {
    auto n = Make(Kind::kFilter);
    n->left = std::move(left);
    // The condition is parsed up to the ']' at power 0; whatever follows the ']' becomes the
    // projection applied to each kept element.
    n->cond = Expression(0);
    Expect(Tok::kRBracket);
    n->right = ProjectionRhs(BindingPower(Tok::kFilter));
    return n;
  }

  // A next token with power below 10 ends the projection, and it then maps each element to itself.
  // So in "a[*].b | c" the pipe takes the whole projected list, and "a[*][]" flattens the
  // projection's result. A following '*', '{' or '(' throws.
  NodePtr ProjectionRhs(int rbp) {
    Tok k = Peek().kind;
    if (BindingPower(k) < 10) {
      return Make(Kind::kIdentity);
    }
    if (k == Tok::kLBracket || k == Tok::kFilter || k == Tok::kFlatten) {
      return Expression(rbp);
    }
    if (k == Tok::kDot) {
      Next();
      return DotRhs(rbp);
    }
    throw ParseError();
  }

  NodePtr DotRhs(int rbp) {
    Tok k = Peek().kind;
    // With '*', Expression's Nud builds a value projection over the field's object. After a dot,
    // '[' and '{' start multiselects, so "a.[b, c]" is a list and not an index.
    if (k == Tok::kIdent || k == Tok::kQuoted || k == Tok::kStar) {
      return Expression(rbp);
    }
    if (k == Tok::kLBracket) {
      Next();
      return List();
    }
    if (k == Tok::kLBrace) {
      Next();
      return Hash();
    }
    throw ParseError();
  }

  NodePtr Hash() {
    auto n = Make(Kind::kHash);
    for (;;) {
      Token key = Next();
      // At least one key is required, so "{}" throws; keys are identifiers or double-quoted
      // strings.
      if (key.kind != Tok::kIdent && key.kind != Tok::kQuoted) {
        throw ParseError();
      }
      Expect(Tok::kColon);
      n->keys.push_back(key.text);
      n->children.push_back(Expression(0));
      Token sep = Next();
      if (sep.kind == Tok::kRBrace) {
        break;
      }
      if (sep.kind != Tok::kComma) {
        throw ParseError();
      }
    }
    return n;
  }

  NodePtr List() {
    auto n = Make(Kind::kList);
    for (;;) {
      // At least one element is required; "[]" never gets here because it lexes as kFlatten.
      n->children.push_back(Expression(0));
      Token sep = Next();
      if (sep.kind == Tok::kRBracket) {
        break;
      }
      if (sep.kind != Tok::kComma) {
        throw ParseError();
      }
    }
    return n;
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

// Follows JMESPath falsiness: null, false, "", [] and {} are false; every number, 0 included, is
// true.
bool Truthy(const Json& v) {
  if (v.is_null()) {
    return false;
  }
  if (v.is_boolean()) {
    return v.get<bool>();
  }
  if (v.is_string()) {
    return !v.get_ref<const std::string&>().empty();
  }
  if (v.is_array() || v.is_object()) {
    return !v.empty();
  }
  return true;
}

Json Eval(const Node& n, const Json& v);

Json Project(const Node& right, const Json& base) {
  // Projecting over a non-array gives null. Null results are dropped: projecting field a over
  // [{"a":1},{"b":2}] gives [1].
  if (!base.is_array()) {
    return nullptr;
  }
  Json out = Json::array();
  for (const auto& e : base) {
    Json r = Eval(right, e);
    if (!r.is_null()) {
      out.push_back(std::move(r));
    }
  }
  return out;
}

Json Eval(const Node& n, const Json& v) {
  switch (n.kind) {
    case Kind::kIdentity:
      return v;
    case Kind::kField:
      // A missing field, or a field read on a non-object, gives null rather than an error.
      if (v.is_object() && v.contains(n.name)) {
        return v.at(n.name);
      }
      return nullptr;
    case Kind::kSub:
      return Eval(*n.right, Eval(*n.left, v));
    case Kind::kIndex: {
      if (!v.is_array()) {
        return nullptr;
      }
      long size = static_cast<long>(v.size());
      // Negative indexes count from the end: with size 3, index -1 reads element 2, and -4 becomes
      // -1, which gives null.
      long i = n.index < 0 ? size + n.index : n.index;
      if (i < 0 || i >= size) {
        return nullptr;
      }
      return v.at(static_cast<size_t>(i));
    }
    case Kind::kProjection:
      return Project(*n.right, Eval(*n.left, v));
    case Kind::kValueProjection: {
      Json base = Eval(*n.left, v);
      if (!base.is_object()) {
        return nullptr;
      }
      Json values = Json::array();
      // The values are gathered in the Json object's own iteration order before projecting.
      for (const auto& [key, value] : base.items()) {
        values.push_back(value);
      }
      return Project(*n.right, values);
    }
    case Kind::kFlatten: {
      Json base = Eval(*n.left, v);
      if (!base.is_array()) {
        return nullptr;
      }
      Json out = Json::array();
      for (const auto& e : base) {
        // Only one level is flattened: [[1,[2]],3] becomes [1,[2],3].
        if (e.is_array()) {
          for (const auto& inner : e) {
            out.push_back(inner);
          }
        } else {
          out.push_back(e);
        }
      }
      return out;
    }
    case Kind::kFilter: {
      Json base = Eval(*n.left, v);
      if (!base.is_array()) {
        return nullptr;
      }
      Json kept = Json::array();
      for (const auto& e : base) {
        if (Truthy(Eval(*n.cond, e))) {
          kept.push_back(e);
        }
      }
      return Project(*n.right, kept);
    }
    case Kind::kPipe:
      return Eval(*n.right, Eval(*n.left, v));
    case Kind::kHash: {
      // A multiselect applied to null stays null instead of building an object or list of nulls;
      // otherwise every child is evaluated against the same input v.
      if (v.is_null()) {
        return nullptr;
      }
      Json out = Json::object();
      for (size_t i = 0; i < n.keys.size(); ++i) {
        out[n.keys[i]] = Eval(*n.children[i], v);
      }
      return out;
    }
    case Kind::kList: {
      if (v.is_null()) {
        return nullptr;
      }
      Json out = Json::array();
      for (const auto& c : n.children) {
        out.push_back(Eval(*c, v));
      }
      return out;
    }
    case Kind::kLiteral:
      return n.literal;
    case Kind::kCompare: {
      // Uses Json equality, so types must match: 1 and "1" differ, as do 1 and the backtick
      // literal `1`.
      bool equal = Eval(*n.left, v) == Eval(*n.right, v);
      return n.negate ? !equal : equal;
    }
    case Kind::kFunction: {
      if (n.name == "length" && n.children.size() == 1) {
        Json a = Eval(*n.children[0], v);
        if (a.is_string()) {
          // size() counts bytes, so a multi-byte UTF-8 character adds more than one. Numbers,
          // booleans and null give null.
          return a.get_ref<const std::string&>().size();
        }
        if (a.is_array() || a.is_object()) {
          return a.size();
        }
        return nullptr;
      }
      // The second argument must be an expression reference. stable_sort keeps the input order for
      // equal keys, and the keys are compared with Json's operator<.
      if (n.name == "sort_by" && n.children.size() == 2 && n.children[1]->kind == Kind::kExpref) {
        Json a = Eval(*n.children[0], v);
        if (!a.is_array()) {
          return nullptr;
        }
        std::vector<Json> items(a.begin(), a.end());
        const Node& key = *n.children[1]->left;
        std::stable_sort(items.begin(), items.end(),
                         [&](const Json& x, const Json& y) { return Eval(key, x) < Eval(key, y); });
        return Json(items);
      }
      // An unknown function name or a wrong argument count throws here, during evaluation and not
      // while parsing.
      throw ParseError();
    }
    case Kind::kExpref:
      // An expression reference is only valid as sort_by's second argument; evaluated anywhere
      // else it throws.
      throw ParseError();
  }
  return nullptr;
}

}  // namespace

// Each call lexes and parses again; nothing is cached. nullopt means the query was invalid or
// failed, while a valid query that matches nothing returns a Json null.
std::optional<Json> EvaluateQuery(std::string_view expression, const Json& data) {
  try {
    Parser parser(Lex(expression));
    NodePtr root = parser.Parse();
    return Eval(*root, data);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace skerrymoor::cloudsim

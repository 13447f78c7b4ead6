// A validator for the part of JSON Schema that docs/model-file.schema.json uses: type, enum,
// const, properties, required, additionalProperties (false or a schema), items, minItems,
// minimum, maximum and $ref to "#/$defs/...". Any other keyword (but annotations) is reported
// as an error, so the schema cannot silently rely on something left unchecked.
#pragma once

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace json_schema {

using nlohmann::json;

inline bool has_type(const json& v, const std::string& t) {
  if (t == "null") return v.is_null();
  if (t == "boolean") return v.is_boolean();
  if (t == "object") return v.is_object();
  if (t == "array") return v.is_array();
  if (t == "string") return v.is_string();
  if (t == "number") return v.is_number();
  // A whole-valued float counts as an integer: 3.0 becomes 3 and back to 3.0, which is equal,
  // while 2.5 becomes 2 and differs.
  if (t == "integer") return v.is_number_integer() || (v.is_number_float() && v.get<double>() == static_cast<double>(static_cast<long long>(v.get<double>())));
  // An unknown type name matches nothing, so a misspelt one in the schema shows up as a type
  // error.
  return false;
}

// Walks value and schema together: check() calls itself for fields, array elements and $ref
// targets, and fail() collects the messages in errors_, so one pass reports many violations
// instead of stopping at the first.
class Validator {
 public:
  explicit Validator(json schema) : root_(std::move(schema)) {}

  // Every violation found, one line each with its JSON pointer; empty when v is valid.
  std::vector<std::string> errors(const json& v) {
    // Cleared first, so that one Validator can check several values in turn without mixing their
    // messages.
    errors_.clear();
    check(v, root_, "");
    return errors_;
  }

 private:
  json root_;
  std::vector<std::string> errors_;

  void fail(const std::string& at, const std::string& what) { errors_.push_back((at.empty() ? "/" : at) + ": " + what); }

  // The reference returned points into root_ or to a static empty object, so it outlives the call.
  // An empty schema accepts anything, so a bad $ref gives one message and no follow-up ones.
  const json& resolve(const std::string& ref, const std::string& at) {
    static const json empty = json::object();
    const std::string prefix = "#/$defs/";
    if (ref.rfind(prefix, 0) != 0 || !root_.contains("$defs") || !root_["$defs"].contains(ref.substr(prefix.size()))) {
      fail(at, "unresolvable $ref " + ref);
      return empty;
    }
    return root_["$defs"][ref.substr(prefix.size())];
  }

  void check(const json& v, const json& s, const std::string& at) {
    static const std::set<std::string> annotations = {"$schema", "$id", "title", "description", "$comment", "$defs"};
    static const std::set<std::string> known = {"type", "enum", "const", "properties", "required",
                                                "additionalProperties", "items", "minItems", "minimum",
                                                "maximum", "$ref"};
    // Runs before the type test, whose early return would otherwise hide an unsupported keyword.
    for (auto it = s.begin(); it != s.end(); ++it)
      if (!annotations.count(it.key()) && !known.count(it.key())) fail(at, "schema keyword not supported: " + it.key());

    // The target is checked at the same pointer, and the keywords beside $ref then apply as well.
    if (s.contains("$ref")) check(v, resolve(s["$ref"].get<std::string>(), at), at);
    if (s.contains("type")) {
      bool ok = false;
      if (s["type"].is_string())
        ok = has_type(v, s["type"].get<std::string>());
      else
        for (const json& t : s["type"]) ok = ok || has_type(v, t.get<std::string>());
      if (!ok) {
        fail(at, "type " + s["type"].dump() + " expected, found " + v.dump().substr(0, 60));
        // The remaining keywords would only add messages that follow from the wrong type.
        return;
      }
    }
    if (s.contains("const") && v != s["const"]) fail(at, "must be " + s["const"].dump());
    if (s.contains("enum")) {
      bool found = false;
      for (const json& e : s["enum"]) found = found || e == v;
      if (!found) fail(at, v.dump() + " not in " + s["enum"].dump());
    }
    // Bounds are inclusive and apply to numbers alone, so a null passes a schema of type
    // ["number", "null"] that has a minimum.
    if (v.is_number()) {
      if (s.contains("minimum") && v.get<double>() < s["minimum"].get<double>()) fail(at, "below minimum " + s["minimum"].dump());
      if (s.contains("maximum") && v.get<double>() > s["maximum"].get<double>()) fail(at, "above maximum " + s["maximum"].dump());
    }
    if (v.is_object()) {
      if (s.contains("required"))
        for (const json& r : s["required"])
          if (!v.contains(r.get<std::string>())) fail(at, "required field missing: " + r.get<std::string>());
      for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string where = at + "/" + it.key();
        // A field listed under properties is checked against its own schema and
        // additionalProperties is not consulted for it; an unlisted field is accepted when that
        // keyword is absent.
        if (s.contains("properties") && s["properties"].contains(it.key())) {
          check(it.value(), s["properties"][it.key()], where);
        } else if (s.contains("additionalProperties")) {
          const json& extra = s["additionalProperties"];
          if (extra.is_boolean()) {
            if (!extra.get<bool>()) fail(where, "field not allowed");
          } else {
            check(it.value(), extra, where);
          }
        }
      }
    }
    if (v.is_array()) {
      if (s.contains("minItems") && v.size() < s["minItems"].get<std::size_t>()) fail(at, "fewer than " + s["minItems"].dump() + " items");
      if (s.contains("items"))
        for (std::size_t i = 0; i < v.size(); i++) check(v[i], s["items"], at + "/" + std::to_string(i));
    }
  }
};

}  // namespace json_schema

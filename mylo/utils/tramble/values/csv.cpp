/*
 * Parses CSV in one pass with a five-state machine over the characters. Two lambdas carry the
 * work: save_field moves the current text into the record, and end_record moves the record into
 * the result and restarts at StartRecord. After the loop, any record still open is flushed.
 */
#include "mylo/utils/tramble/values/csv.hpp"

namespace mylo {

std::vector<std::vector<std::string>> parse_csv(std::string_view text) {
  // StartRecord is the start of a line, StartField follows a comma, InField is unquoted text,
  // InQuoted is inside quotes, and QuoteInQuoted is just after a quote there, where it may close
  // the field or begin a doubled quote.
  enum State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted } state = StartRecord;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> fields;
  std::string field;
  auto save_field = [&] {
    fields.push_back(std::move(field));
    field.clear();
  };
  auto end_record = [&] {
    rows.push_back(std::move(fields));
    fields.clear();
    state = StartRecord;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool eol = c == '\n' || c == '\r';
    // A \r\n pair outside quotes is one line end, so the \n is skipped; inside quotes both
    // characters stay in the field.
    if (eol && state != InQuoted && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    switch (state) {
      case StartRecord:
        // An empty line yields a record with no fields at all, not one empty field.
        if (eol) {
          end_record();
          break;
        }
        [[fallthrough]];
      case StartField:
        // After a trailing comma the line end adds an empty last field: a, gives ["a", ""].
        if (eol) {
          save_field();
          end_record();
        } else if (c == '"') {
          // A quote opens quoting only at a field's start; anywhere else InField keeps it as text.
          state = InQuoted;
        } else if (c == ',') {
          save_field();
          state = StartField;
        } else {
          field.push_back(c);
          state = InField;
        }
        break;
      case InField:
        if (eol) {
          save_field();
          end_record();
        } else if (c == ',') {
          save_field();
          state = StartField;
        } else {
          field.push_back(c);
        }
        break;
      case InQuoted:
        if (c == '"')
          state = QuoteInQuoted;
        else
          field.push_back(c);
        break;
      case QuoteInQuoted:
        if (c == '"') {
          field.push_back('"');
          state = InQuoted;
        } else if (c == ',') {
          save_field();
          state = StartField;
        } else if (eol) {
          save_field();
          end_record();
        } else {
          // Text after a closing quote is appended: "ab"c gives abc.
          field.push_back(c);
          state = InField;
        }
        break;
    }
  }
  // A final newline leaves StartRecord, so it adds no empty record; text cut off inside quotes is
  // saved as the last field.
  if (state != StartRecord) {
    save_field();
    end_record();
  }
  return rows;
}

}  // namespace mylo

// The checks of a new set definition: their order, their messages and the name
// cleaning, shared by the options dialog and keyshear-cli.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "set_definition.h"

namespace {

// The defaults make a request that has a source and a nonempty range, so a caller spells out just
// the part its case is about. Source set 3 is an arbitrary index that the accepted case looks for
// again in the result.
NewDefinitionRequest Request(const char* name, UINT start = 0, UINT end = 100, bool source = true) {
  NewDefinitionRequest r{};
  r.HasSource = source;
  r.SourceSet = 3;
  r.RangeStart = start;
  r.RangeEnd = end;
  r.TypedName = name;
  return r;
}

// Builds the existing list that a request is checked against. snprintf cuts a long name to the
// field and terminates it, and the end of 1 leaves an entry with a nonempty range.
std::vector<SetDefinition> ListOf(std::initializer_list<const char*> names) {
  std::vector<SetDefinition> list;
  for (const char* name : names) {
    SetDefinition d{};
    std::snprintf(d.Name, sizeof(d.Name), "%s", name);
    d.RangeEnd = 1;
    list.push_back(d);
  }
  return list;
}

// The cases prove the order by breaking several rules at once. The first request has no source, an
// empty range and an empty name, yet a list of 256 must report the limit. With the list emptied,
// the same request must report the source, and with a source added, the range.
TEST(SetDefinitionChecks, FailuresInTheirOrderWithTheirMessages) {
  struct Case {
    const char* what;
    UINT listSize;
    NewDefinitionRequest request;
    DefinitionCheckResult result;
    const char* caption;
    const char* text;
    UINT icon;
  };
  const Case cases[] = {
      {"full list, even without a source", 256, Request("", 5, 5, false), DefinitionCheckResult::LimitReached,
       "Limit Reached",
       "You have reached the maximum number of animation set definitions supported by this application.",
       DefinitionIconError},
      {"no source", 0, Request("", 5, 5, false), DefinitionCheckResult::InvalidSource, "Invalid Source",
       "You must specify a source animation set to extract data from.", DefinitionIconWarning},
      {"start equals end", 0, Request("", 5, 5), DefinitionCheckResult::InvalidRange, "Invalid Range",
       "The data range specified is empty, you must select a portion of the animation to extract.",
       DefinitionIconWarning},
      {"start after end", 0, Request("Walk", 9, 5), DefinitionCheckResult::InvalidRange, "Invalid Range",
       "The data range specified is empty, you must select a portion of the animation to extract.",
       DefinitionIconWarning},
      {"empty name", 0, Request(""), DefinitionCheckResult::MissingName, "Invalid Option",
       "All new set definitions must have a name.", DefinitionIconWarning},
      {"no name at all", 0, Request(nullptr), DefinitionCheckResult::MissingName, "Invalid Option",
       "All new set definitions must have a name.", DefinitionIconWarning},
      {"WALK beside Walk", 1, Request("WALK"), DefinitionCheckResult::DuplicateName, "Invalid Option",
       "A new set definition with this name already exists in the list. Names must be unique.",
       DefinitionIconWarning},
      {"a name equal only once cleaned", 1, Request("walk"), DefinitionCheckResult::DuplicateName, "Invalid Option",
       "A new set definition with this name already exists in the list. Names must be unique.",
       DefinitionIconWarning},
  };
  for (const Case& c : cases) {
    // All 256 entries exist whatever the case says, so the full-list case has real storage behind
    // its count. The count passed on decides how many are in use: with 0, the "Walk" in entry 0 is
    // outside the list.
    std::vector<SetDefinition> list(256);
    std::snprintf(list[0].Name, sizeof(list[0].Name), "Walk");
    SetDefinition made{};
    std::memset(&made, 0x5A, sizeof(made));  // poisoned: a refusal must not touch it
    const SetDefinition poisoned = made;
    const DefinitionCheckResult result = CheckNewDefinition(list.data(), c.listSize, c.request, &made);
    EXPECT_EQ(c.result, result) << c.what;
    EXPECT_EQ(0, std::memcmp(&made, &poisoned, sizeof(made))) << c.what;
    // The message depends on the result alone, so it can be looked up after the check without the
    // request.
    const DefinitionCheckMessage& message = DefinitionCheckMessageFor(result);
    EXPECT_STREQ(c.caption, message.Caption) << c.what;
    EXPECT_STREQ(c.text, message.Text) << c.what;
    EXPECT_EQ(c.icon, message.Icon) << c.what;
  }
}

TEST(SetDefinitionChecks, AcceptedDefinitionCarriesTheCleanedNameSourceAndRange) {
  const std::vector<SetDefinition> list = ListOf({"Walk", "Run"});
  SetDefinition made{};
  ASSERT_EQ(DefinitionCheckResult::Accepted,
            CheckNewDefinition(list.data(), 2, Request("Walk Cycle-2", 160, 4799), &made));
  // The space and the hyphen each become one underscore, while letters, digits and case stay as
  // typed.
  EXPECT_STREQ("Walk_Cycle_2", made.Name);
  EXPECT_EQ(3u, made.SourceSet);
  EXPECT_EQ(160.0, made.RangeStart);
  EXPECT_EQ(4799.0, made.RangeEnd);
  EXPECT_EQ(nullptr, made.NewSet);
  // The smallest range covers two ticks; the first definition needs no list.
  ASSERT_EQ(DefinitionCheckResult::Accepted, CheckNewDefinition(nullptr, 0, Request("Step", 7, 8), &made));
  // The same object is filled again, so 7 and 8 must replace the 160 and 4799 of the first call.
  EXPECT_EQ(7.0, made.RangeStart);
  EXPECT_EQ(8.0, made.RangeEnd);
}

TEST(SetDefinitionChecks, NameCleaning) {
  struct Case {
    std::string typed;
    std::string stored;
  };
  // Unwanted characters are replaced one for one: after "caf" come two high bytes, a space and an
  // exclamation mark, giving four underscores. At most 127 characters are stored. In the last case
  // the hyphen is number 127 and survives as an underscore, while the plus sign falls off the end.
  const Case cases[] = {
      {"Walk Cycle-2", "Walk_Cycle_2"},
      {"already_clean_09", "already_clean_09"},
      {"caf\xE9 \x80!", "caf____"},  // bytes of 128 and above are not letters
      {std::string(200, 'a'), std::string(127, 'a')},
      {std::string(126, 'b') + "-+", std::string(126, 'b') + "_"},
  };
  for (const Case& c : cases) {
    char stored[SetDefinitionNameSize];
    CleanSetDefinitionName(c.typed.c_str(), stored);
    EXPECT_EQ(c.stored, stored) << c.typed;
  }
  // The first 127 characters count for the duplicate check too.
  const std::vector<SetDefinition> list = ListOf({std::string(127, 'a').c_str()});
  // The 200 capitals are cut to 127 and match the 127 small letters without regard to case, so
  // both rules must apply before names are compared.
  SetDefinition made{};
  EXPECT_EQ(DefinitionCheckResult::DuplicateName,
            CheckNewDefinition(list.data(), 1, Request(std::string(200, 'A').c_str()), &made));
}

}  // namespace

// Parameterised suites that run a table of cases on every backend the build has: the fixture's
// parameter is a (backend, case) pair, and each test is named "<backend>_<case name>". A case is a
// struct with a `name`.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "Support/Rig.h"

namespace sim::test {

template <class Case>
class BackendCaseTest : public ::testing::TestWithParam<std::tuple<std::string, Case>> {
 protected:
  const std::string& Backend() const { return std::get<0>(this->GetParam()); }
  const Case& TheCase() const { return std::get<1>(this->GetParam()); }
};

template <class Case, size_t N>
auto OnEveryBackend(const Case (&cases)[N]) {
  return ::testing::Combine(::testing::ValuesIn(Backends()), ::testing::ValuesIn(cases));
}

struct BackendCaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
  }
};

}  // namespace sim::test

// The fixture `Suite` for cases of type `Case`: `Type member`, made for the case's backend.
#define BACKEND_CASE_FIXTURE(Suite, Case, Type, member)    \
  class Suite : public ::sim::test::BackendCaseTest<Case> { \
   protected:                                               \
    Suite() : member(Backend()) {}                          \
    Type member;                                            \
  }

// Instantiates `Suite` (a BackendCaseTest) for every case of the array `Cases` on every backend.
#define INSTANTIATE_ON_EVERY_BACKEND(Prefix, Suite, Cases) \
  INSTANTIATE_TEST_SUITE_P(Prefix, Suite, ::sim::test::OnEveryBackend(Cases), ::sim::test::BackendCaseName())

/*
 * Crosses signed-out and signed-in visitors with and without provinces to build the facts a page
 * is tried with. Each trial gets the same fixed time, so results don't depend on the day of the
 * run.
 */
#include "sitecheck/trial_data.h"

namespace sitecheck {

namespace {

std::tm trialDay() {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so this is 5 March 2025.
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 9;
  return t;
}

pages::UserInfo signedInUser() {
  return {"E<1042>", "somchai.j&<b>", "สมชาย \"ใจดี\" <script>alert('x')</script> & ลูกทีม"};
}

std::vector<db::Province> someProvinces() {
  return {{"10", "กรุงเทพมหานคร"}, {"40", "ขอนแก่น <เมือง> & \"ชนบท\""}};
}

}  // namespace

std::vector<Trial> trialsFor(const std::string& basePath) {
  std::vector<Trial> out;
  const bool provinces = pages::offersProvinces(basePath);
  for (bool signedIn : {false, true}) {
    for (bool withProvinces : {true, false}) {
      // Both inner passes would give the same trial here, so one is dropped.
      if (!provinces && !withProvinces) continue;
      Trial t;
      t.label = signedIn ? "signed in" : "signed out";
      if (provinces) t.label += withProvinces ? ", with provinces" : ", without provinces";
      t.facts.now = trialDay();
      t.facts.basePath = basePath;
      if (signedIn) t.facts.user = signedInUser();
      if (provinces && withProvinces) t.facts.provinces = someProvinces();
      out.push_back(std::move(t));
    }
  }
  return out;
}

}  // namespace sitecheck

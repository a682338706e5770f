// The SOAP client's routing: which hosts a no_proxy list exempts, and which proxy a request takes.
#include "common/platform/soaproute.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/platform/errors.h"
#include "common/platform/soap.h"

namespace soap = PRESCORA_NS::platform::soap;
using PRESCORA_NS::platform::Failure;

namespace {

TEST(SoapRoute, NoProxyListByTable) {
  struct Row {
    const char* url;
    const char* list;
    bool exempt;
  } rows[] = {
      // "*" alone exempts every host; within a list it is no wildcard.
      {"http://example.org/", "*", true},
      {"http://[::1]/", " * ", true},
      {"http://example.org/", "other.net, *", false},
      {"http://example.org/", "", false},
      {"http://example.org/", " , ,\t", false},
      {"http://example.org/", ".", false},
      // Names: the name itself and its subdomains, without regard to case.
      {"http://example.org/", "example.org", true},
      {"http://www.example.org/", "example.org", true},
      {"http://a.b.example.org/", "example.org", true},
      {"http://example.org/", "org", true},
      {"http://myexample.org/", "example.org", false},
      {"http://example.org/", "www.example.org", false},
      {"http://example.org/", "example.or", false},
      {"http://EXAMPLE.Org/", "example.ORG", true},
      // Leading and trailing dots, on either side.
      {"http://www.example.org/", ".example.org", true},
      {"http://example.org/", ".example.org", true},
      {"http://example.org./", "example.org", true},
      {"http://example.org/", "example.org.", true},
      {"http://www.example.org./", ".example.org.", true},
      // The port of the address does not matter; an entry with a port names no host.
      {"http://example.org:8080/", "example.org", true},
      {"http://example.org:8080/", "example.org:8080", false},
      // Separators: commas, spaces and tabs, repeated or mixed.
      {"http://example.org/", "other.net,example.org", true},
      {"http://example.org/", "other.net example.org", true},
      {"http://example.org/", "other.net,\texample.org", true},
      {"http://example.org/", " ,, example.org ,,", true},
      {"http://example.org/", "other.net;example.org", false},
      // IPv4: an address or a network; names never match an address.
      {"http://127.0.0.1/", "127.0.0.1", true},
      {"http://127.0.0.1/", "127.0.0.2", false},
      {"http://127.0.0.10:8080/", "example.org, 127.0.0.0/8", true},
      {"http://128.0.0.1/", "127.0.0.0/8", false},
      {"http://192.168.1.77/", "192.168.1.64/26", true},
      {"http://192.168.1.130/", "192.168.1.64/26", false},
      {"http://10.0.0.1/", "10.0.0.0/33", false},
      {"http://127.0.0.1/", "localhost", false},
      {"http://127.0.0.1/", "0.0.1", false},
      {"http://localhost/", "127.0.0.1", false},
      // IPv6: with or without brackets, networks too.
      {"http://[::1]:8080/", "::1", true},
      {"http://[::1]/", "[::1]", true},
      {"http://[::1]/", "127.0.0.1", false},
      {"http://[2001:db8::5]/", "2001:db8::/32", true},
      {"http://[2001:db8::5]/", "[2001:db8::]/32", true},
      {"http://[2001:db9::5]/", "2001:db8::/32", false},
      {"http://[0:0:0:0:0:0:0:1]/", "::1", true},
      {"http://127.0.0.1/", "::1", false},
      // A bracketed host that is no address matches no address.
      {"http://[zz::1]/", "::", false},
      {"http://[zz::1]/", "::/1", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.url) + " in \"" + row.list + "\"");
    soap::Url url;
    ASSERT_TRUE(soap::ParseUrl(row.url, url));
    EXPECT_EQ(soap::Exempt(url, row.list), row.exempt);
  }
}

// The proxy variables, cleared around each case.
class SoapRouteEnvironment : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (const char* name : kNames) unsetenv(name);
  }
};

TEST_F(SoapRouteEnvironment, ChoosesTheProxyByTable) {
  struct Row {
    std::vector<std::pair<const char*, const char*>> env;
    soap::ProxySettings settings;
    const char* url;
    bool viaProxy;
    const char* host = "";
    int port = 0;
    const char* user = nullptr;
    const char* password = nullptr;
  } rows[] = {
      {{}, {}, "http://svc/", false},
      {{{"http_proxy", "proxy.local"}}, {}, "http://svc/", true, "proxy.local", 1080},
      {{{"HTTP_PROXY", "proxy.local"}}, {}, "http://svc/", false},
      {{{"HTTPS_PROXY", "proxy.local:3128"}}, {}, "https://svc/", true, "proxy.local", 3128},
      {{{"http_proxy", "proxy.local"}}, {}, "https://svc/", false},
      {{{"ALL_PROXY", "http://[::1]:3128/"}}, {}, "https://svc/", true, "::1", 3128},
      {{{"https_proxy", "a.local"}, {"all_proxy", "b.local"}},
       {},
       "https://svc/",
       true,
       "a.local",
       1080},
      {{{"http_proxy", "http://farmacia:S%3Acreta@proxy.local:3128"}},
       {},
       "http://svc/",
       true,
       "proxy.local",
       3128,
       "farmacia",
       "S:creta"},
      {{{"http_proxy", "proxy.local"}, {"no_proxy", "other.net,.svc"}}, {}, "http://a.svc/", false},
      {{{"http_proxy", "proxy.local"}, {"NO_PROXY", "other.net"}},
       {},
       "http://a.svc/",
       true,
       "proxy.local",
       1080},
      // Once UseProxy is set, the environment is not read.
      {{{"http_proxy", "proxy.local"}}, {false}, "http://svc/", false},
      {{{"no_proxy", "*"}},
       {true, "connector.local"},
       "http://svc/",
       true,
       "connector.local",
       8080},
      {{},
       {true, "u:p@connector.local", 3128, "farmacia", "S3creta"},
       "https://svc/",
       true,
       "connector.local",
       3128,
       "farmacia",
       "S3creta"},
      {{}, {true, "u:p@connector.local"}, "http://svc/", true, "connector.local", 8080, "u", "p"},
  };
  for (const Row& row : rows) {
    Clear();
    std::string trace = row.url;
    for (const auto& [name, value] : row.env) {
      setenv(name, value, 1);
      trace += std::string(" ") + name + "=" + value;
    }
    SCOPED_TRACE(trace);
    soap::Url url;
    ASSERT_TRUE(soap::ParseUrl(row.url, url));
    const soap::Route route = soap::RouteFor(url, row.settings);
    ASSERT_EQ(route.viaProxy, row.viaProxy);
    if (!row.viaProxy) continue;
    EXPECT_EQ(route.host, row.host);
    EXPECT_EQ(route.port, row.port);
    EXPECT_EQ(route.credentials, row.user != nullptr);
    if (row.user) {
      EXPECT_EQ(route.user, row.user);
      EXPECT_EQ(route.password, row.password);
    }
    EXPECT_EQ(route.shown.find("S3creta"), std::string::npos) << route.shown;
    EXPECT_EQ(route.shown.find("S%3Acreta"), std::string::npos) << route.shown;
  }
}

TEST_F(SoapRouteEnvironment, RefusesProxiesThatCannotServe) {
  struct Row {
    std::vector<std::pair<const char*, const char*>> env;
    soap::ProxySettings settings;
  } rows[] = {
      {{}, {true, ""}},
      {{}, {true, "  "}},
      {{}, {true, "https://connector.local"}},
      {{}, {true, "connector.local:99999"}},
      {{}, {true, "farmacia:S3creta@connector local"}},
      {{{"http_proxy", "socks5://proxy.local"}}, {}},
      {{{"http_proxy", "farmacia:S3creta@proxy.local:x"}}, {}},
  };
  for (const Row& row : rows) {
    Clear();
    for (const auto& [name, value] : row.env) setenv(name, value, 1);
    SCOPED_TRACE(row.settings.server + (row.env.empty() ? "" : row.env.front().second));
    soap::Url url;
    ASSERT_TRUE(soap::ParseUrl("http://svc/", url));
    try {
      soap::RouteFor(url, row.settings);
      ADD_FAILURE() << "no failure raised";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.Number(), soap::errSoapProxy);
      EXPECT_EQ(failure.Description().find("S3creta"), std::string::npos) << failure.Description();
    }
  }
}

}  // namespace

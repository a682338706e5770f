// The SOAP client's addresses: parsing, and following a redirection's Location.
#include "common/platform/soapurl.h"

#include <gtest/gtest.h>

#include <string>

namespace soap = PRESCORA_NS::platform::soap;

namespace {

TEST(SoapUrl, ParsesByTable) {
  struct Row {
    const char* text;
    const char* defaultScheme;
    int defaultPort;
    bool ok;
    const char* scheme = "";
    const char* host = "";
    bool ipv6 = false;
    int port = 0;
    const char* user = "";
    const char* password = "";
    const char* path = "";
    const char* hostHeader = "";
  } rows[] = {
      {"http://example.org/ws?wsdl", nullptr, 0, true, "http", "example.org", false, 80, "", "",
       "/ws?wsdl", "example.org"},
      {"HTTPS://Example.org", nullptr, 0, true, "https", "Example.org", false, 443, "", "", "/",
       "Example.org"},
      {"https://example.org:8443/a/b#frag", nullptr, 0, true, "https", "example.org", false, 8443,
       "", "", "/a/b", "example.org:8443"},
      {"http://example.org?x=1#f", nullptr, 0, true, "http", "example.org", false, 80, "", "",
       "/?x=1", "example.org"},
      {"http://example.org:443/", nullptr, 0, true, "http", "example.org", false, 443, "", "", "/",
       "example.org:443"},
      {"http://us%40r:p%3Ass%zz@host:81/", nullptr, 0, true, "http", "host", false, 81, "us@r",
       "p:ss%zz", "/", "host:81"},
      {"http://a@b@host/", nullptr, 0, true, "http", "host", false, 80, "a@b", "", "/", "host"},
      {"http://[::1]:8080/x", nullptr, 0, true, "http", "::1", true, 8080, "", "", "/x",
       "[::1]:8080"},
      {"https://[2001:db8::1]/", nullptr, 0, true, "https", "2001:db8::1", true, 443, "", "", "/",
       "[2001:db8::1]"},
      {"http://host:/", nullptr, 0, true, "http", "host", false, 80, "", "", "/", "host"},
      {"http://host:65535/", nullptr, 0, true, "http", "host", false, 65535, "", "", "/",
       "host:65535"},
      // Proxies: no scheme takes the default one, no port the default port.
      {"proxy.local", "http", 1080, true, "http", "proxy.local", false, 1080, "", "", "/",
       "proxy.local:1080"},
      {"proxy.local:3128", "http", 1080, true, "http", "proxy.local", false, 3128, "", "", "/",
       "proxy.local:3128"},
      {"u:p@[::1]", "http", 8080, true, "http", "::1", true, 8080, "u", "p", "/", "[::1]:8080"},
      // Refused.
      {"example.org", nullptr, 0, false},
      {"http://[::1", nullptr, 0, false},
      {"http://[::1]x/", nullptr, 0, false},
      {"http://host:0/", nullptr, 0, false},
      {"http://host:65536/", nullptr, 0, false},
      {"http://host:123456/", nullptr, 0, false},
      {"http://host:8a/", nullptr, 0, false},
      {"http://host:-1/", nullptr, 0, false},
      {"http:///path", nullptr, 0, false},
      {"http://user@/path", nullptr, 0, false},
      {"http://ho st/", nullptr, 0, false},
      {"http://host/a b", nullptr, 0, false},
      {"http://host/\r\nX-Injected: 1", nullptr, 0, false},
      {"http://host/\x7f", nullptr, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    soap::Url url;
    const bool ok = soap::ParseUrl(row.text, url, row.defaultScheme, row.defaultPort);
    ASSERT_EQ(ok, row.ok);
    if (!ok) continue;
    EXPECT_EQ(url.scheme, row.scheme);
    EXPECT_EQ(url.host, row.host);
    EXPECT_EQ(url.ipv6, row.ipv6);
    EXPECT_EQ(url.port, row.port);
    EXPECT_EQ(url.hasUser, *row.user != '\0');
    EXPECT_EQ(url.user, row.user);
    EXPECT_EQ(url.password, row.password);
    EXPECT_EQ(url.path, row.path);
    EXPECT_EQ(url.HostHeader(), row.hostHeader);
  }
}

TEST(SoapUrl, FollowsRedirectionsByTable) {
  struct Row {
    const char* from;
    const char* location;
    const char* to;
  } rows[] = {
      {"http://h:8080/a/b/c?q=1", "https://other/x", "https://other/x"},
      {"http://h:8080/a/b/c?q=1", "  https://other/x\t", "https://other/x"},
      {"http://h:8080/a/b/c?q=1", "//other/y", "http://other/y"},
      {"http://h:8080/a/b/c?q=1", "?z=2", "http://h:8080/a/b/c?z=2"},
      {"http://h:8080/a/b/c?q=1", "/root", "http://h:8080/root"},
      {"http://h:8080/a/b/c?q=1", "d", "http://h:8080/a/b/d"},
      {"http://h:8080/a/b/c?q=1", "../d", "http://h:8080/a/d"},
      {"http://h:8080/a/b/c?q=1", "../../../../d", "http://h:8080/d"},
      {"http://h:8080/a/b/c?q=1", "./", "http://h:8080/a/b/"},
      {"http://h:8080/a/b/c?q=1", "..", "http://h:8080/a/"},
      {"http://h:8080/a/b/c?q=1", "/a/./b/../c?x=/../#f", "http://h:8080/a/c?x=/../#f"},
      // A colon after the first slash is part of a path, not a scheme.
      {"http://h:8080/a/b/c?q=1", "./x:y", "http://h:8080/a/b/x:y"},
      {"https://h/svc", "x", "https://h/x"},
      {"https://[::1]:8443/svc/", "x", "https://[::1]:8443/svc/x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.from) + " -> " + row.location);
    soap::Url from;
    ASSERT_TRUE(soap::ParseUrl(row.from, from));
    EXPECT_EQ(soap::Follow(from, row.location), row.to);
  }
}

TEST(SoapUrl, RedactionDropsUserInformation) {
  const std::string shown = soap::RedactUrl("http://farmacia:S3creta@proxy.local:3128/");
  EXPECT_EQ(shown.find("S3creta"), std::string::npos) << shown;
  EXPECT_NE(shown.find("proxy.local:3128"), std::string::npos) << shown;
}

}  // namespace

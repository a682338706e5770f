// The SOAP client against small servers of the test's own: canned answers over HTTP and HTTPS, a
// real proxy server (tinyproxy) in between, and a certificate authority made for the test.
#include "common/platform/soap.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/platform/errors.h"
#include "support/ProxyOnlyService.h"

namespace fs = std::filesystem;
namespace xml = Interface::platform::xml;
namespace soap = Interface::platform::soap;
using Interface::platform::Failure;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "prescora-soap-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A loopback port nobody listens on, and the wait for a server to listen on one.
using proxy_only::FreePort;
bool WaitForListener(int port) {
  return proxy_only::Listening(port);
}

// A socket of the test's own listening on a free loopback port; -1 when it cannot listen.
int LoopbackListener(int backlog, int& port) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener, backlog) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(listener);
    return -1;
  }
  port = ntohs(a.sin_port);
  return listener;
}

// The error a call raises; fails the test when it raises none.
Failure Raised(const std::function<void()>& body) {
  try {
    body();
  } catch (const Failure& f) {
    return f;
  }
  ADD_FAILURE() << "no error raised";
  return Failure(0, "", "");
}

xml::NodeList Nodes(const std::string& text) {
  xml::Document doc;
  EXPECT_TRUE(doc.Loadxml(text)) << doc.parseError();
  return doc.documentElement().childNodes();
}

const char* kRecord =
    "<PeticionDispensacion ><importe >12.50</importe>\r\n<codFarmacia >F&amp;1</codFarmacia>\r\n"
    "<idPrescripcion >P1</idPrescripcion>\r\n</PeticionDispensacion>";

std::string Description(const std::string& address) {
  return "<?xml version='1.0' encoding='UTF-8'?>"
         "<definitions xmlns='http://schemas.xmlsoap.org/wsdl/' "
         "xmlns:soap='http://schemas.xmlsoap.org/wsdl/soap/' "
         "xmlns:xsd='http://www.w3.org/2001/XMLSchema' xmlns:tns='urn:Servicio' "
         "xmlns:bean='java:dispensacion.ejb' targetNamespace='urn:Servicio'>"
         "<message name='dispRequest'><part name='arg0' type='bean:PeticionDispensacion'/>"
         "<part name='extra' type='xsd:string'/></message>"
         "<message name='consRequest' xmlns:ns0='urn:consulta.tipos'>"
         "<part name='peticion' type='ns0:PeticionConsulta'/></message>"
         "<message name='respuesta'><part name='return' type='xsd:anyType'/></message>"
         "<portType name='Puerto'>"
         "<operation name='solicitudDispensacion'><input message='tns:dispRequest'/>"
         "<output message='tns:respuesta'/></operation>"
         "<operation name='consultaPrescripcionesNoDispensadasPorTis'>"
         "<input message='tns:consRequest'/><output message='tns:respuesta'/></operation>"
         "</portType>"
         "<binding name='Enlace' type='tns:Puerto'>"
         "<soap:binding style='rpc' transport='http://schemas.xmlsoap.org/soap/http'/>"
         "<operation name='solicitudDispensacion'>"
         "<soap:operation soapAction='urn:Dispensacion#solicitudDispensacion'/>"
         "<input><soap:body use='encoded' namespace='urn:Dispensacion' "
         "encodingStyle='http://schemas.xmlsoap.org/soap/encoding/'/></input>"
         "<output><soap:body use='encoded' namespace='urn:Dispensacion'/></output></operation>"
         "<operation name='consultaPrescripcionesNoDispensadasPorTis'>"
         "<soap:operation soapAction=''/>"
         "<input><soap:body use='encoded'/></input></operation>"
         "</binding>"
         "<service name='Servicio'><port name='P' binding='tns:Enlace'>"
         "<soap:address location='" +
         address + "'/></port></service></definitions>";
}

const std::string kEnvelopeStart =
    "<?xml version='1.0' encoding='UTF-8'?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV='http://schemas.xmlsoap.org/soap/envelope/' "
    "xmlns:SOAP-ENC='http://schemas.xmlsoap.org/soap/encoding/' "
    "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
    "xmlns:xsd='http://www.w3.org/2001/XMLSchema'><SOAP-ENV:Body>";
const std::string kEnvelopeEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

std::string Array(const std::string& name, std::initializer_list<const char*> items) {
  std::string s = "<" + name + " xsi:type='SOAP-ENC:Array' SOAP-ENC:arrayType='xsd:string[" +
                  std::to_string(items.size()) + "]'>\n";
  for (const char* i : items)
    s += "  <SOAP-ENC:string xsi:type='xsd:string'>" + std::string(i) + "</SOAP-ENC:string>\n";
  return s + "</" + name + ">\n";
}

const std::string kDispensingAnswer =
    kEnvelopeStart +
    "<ns1:solicitudDispensacionResponse xmlns:ns1='urn:Dispensacion'>\n"
    "<return xsi:type='ns2:RespuestaPeticion' xmlns:ns2='java:dispensacion.ejb'>\n"
    "<nAvisos xsi:type='xsd:int'>1</nAvisos>\n<nMotivosRechazo "
    "xsi:type='xsd:int'>0</nMotivosRechazo>\n" +
    Array("codigoAviso", {"OK01"}) + Array("textoAviso", {"Dispensación realizada"}) +
    Array("codigoMotivosRechazo", {}) + Array("textoMotivosRechazo", {}) +
    "</return></ns1:solicitudDispensacionResponse>" + kEnvelopeEnd;

const std::string kRetrievalAnswer =
    kEnvelopeStart +
    "<ns1:consultaResponse xmlns:ns1='urn:Consulta'><return>"
    "<codigoError xsi:type='xsd:int'>0</codigoError><mensajeError href='#ID_1'/>"
    "<prescripciones><item><idPrescripcion href='#ID_2'/><codProducto href='#ID_3'/>"
    "<fechaPrescripcion>20240517</fechaPrescripcion></item></prescripciones>"
    "</return></ns1:consultaResponse>"
    "<xsd:string id='ID_1'></xsd:string><xsd:string id='ID_2'>RX-77</xsd:string>"
    "<xsd:string id='ID_3'>654321</xsd:string>" +
    kEnvelopeEnd;

// An HTTP(S) server on a loopback port serving a description at /wsdl and answering posts to
// /servicio with whatever the test sets.
class Server {
 public:
  explicit Server(const std::string& cert = {}, const std::string& key = {},
                  const std::string& host = "127.0.0.1") {
    if (cert.empty())
      server_ = std::make_unique<httplib::Server>();
    else
      server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    port_ = server_->bind_to_any_port("127.0.0.1");
    base_ =
        std::string(cert.empty() ? "http" : "https") + "://" + host + ":" + std::to_string(port_);
    server_->Get("/wsdl", [this](const httplib::Request&, httplib::Response& res) {
      ++downloads_;
      res.set_content(Description(base_ + "/servicio"), "text/xml");
    });
    // A description or a redirection that the test sets.
    server_->Get("/desc", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      res.set_content(description_, "text/xml");
    });
    server_->Get("/otra", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      res.status = 302;
      res.set_header("Location", location_);
    });
    // /r/N leads to the description after N + 1 redirections, by absolute and relative locations.
    server_->Get(R"(/r/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      res.status = n % 2 ? 302 : 301;
      if (n == 0)
        res.set_header("Location", "../wsdl");
      else if (n % 2)
        res.set_header("Location", base_ + "/r/" + std::to_string(n - 1));
      else
        res.set_header("Location", "/r/" + std::to_string(n - 1));
    });
    server_->Post("/servicio", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_ = {req.body,
                 req.get_header_value("SOAPAction"),
                 req.get_header_value("Content-Type"),
                 req.get_header_value("Via"),
                 req.get_header_value("Accept-Encoding"),
                 req.get_header_value("Proxy-Authorization"),
                 seen_.posts + 1};
      }
      answer_(req, res);
    });
    answer_ = [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kDispensingAnswer, "text/xml");
    };
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    WaitForListener(port_);
  }
  ~Server() {
    Release();
    server_->stop();
    thread_.join();
  }

  std::string Url() const { return base_ + "/wsdl"; }
  std::string Base() const { return base_; }
  int Port() const { return port_; }
  int Downloads() const { return downloads_; }
  void Serve(const std::string& description) {
    std::lock_guard<std::mutex> lock(mutex_);
    description_ = description;
  }
  void RedirectTo(const std::string& location) {
    std::lock_guard<std::mutex> lock(mutex_);
    location_ = location;
  }
  void Answer(std::function<void(const httplib::Request&, httplib::Response&)> f) {
    answer_ = std::move(f);
  }
  void Answer(int status, const std::string& body) {
    answer_ = [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (!body.empty()) res.set_content(body, "text/xml; charset=utf-8");
    };
  }
  // An answer held back until the test ends (or five seconds pass).
  void Stall() {
    answer_ = [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(mutex_);
      released_.wait_for(lock, std::chrono::seconds(5), [this] { return release_; });
      res.set_content(kDispensingAnswer, "text/xml");
    };
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    release_ = true;
    released_.notify_all();
  }
  // What the last post carried.
  struct Seen {
    std::string body, action, contentType, via, encoding, proxyAuthorization;
    int posts = 0;
  };
  Seen Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string base_;
  std::function<void(const httplib::Request&, httplib::Response&)> answer_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  Seen seen_;
  std::string description_, location_;
  std::atomic<int> downloads_{0};
};

// Each test decides the proxy itself: the environment's must not interfere.
class SoapTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY", "PRESCORA_CA_FILE"})
      unsetenv(v);
  }
};

}  // namespace

TEST_F(SoapTest, DescriptionIsReadFromUrlOrFile) {
  Server server;
  soap::Client client;
  ASSERT_NO_THROW(client.mssoapinit(server.Url()));
  ASSERT_TRUE(client.Call("solicitudDispensacion", Nodes(kRecord)).has_value());

  TempDir dir;
  WriteFile(dir / "servicio.wsdl",
            Description(server.Url().substr(0, server.Url().size() - 5) + "/servicio"));
  soap::Client local;
  ASSERT_NO_THROW(local.mssoapinit(dir / "servicio.wsdl"));
  EXPECT_TRUE(local.Call("SOLICITUDDISPENSACION", Nodes(kRecord)).has_value());
  EXPECT_EQ(server.Last().posts, 2);
}

TEST_F(SoapTest, BadDescriptionsAreErrorsThatSayWhy) {
  Server server;
  TempDir dir;
  WriteFile(dir / "html.wsdl", "<html><body>no</body></html>");
  WriteFile(dir / "rota.wsdl", "<definitions");
  WriteFile(dir / "sinpuerto.wsdl",
            "<definitions xmlns='http://schemas.xmlsoap.org/wsdl/'><service name='s'/>"
            "</definitions>");
  struct Case {
    std::string location;
    int32_t number;
  } cases[] = {
      {"", soap::errSoapDescriptionUnreachable},
      {dir / "missing.wsdl", soap::errSoapDescriptionUnreachable},
      {"http://127.0.0.1:" + std::to_string(server.Port()) + "/nada",
       soap::errSoapDescriptionUnreachable},
      {"http://127.0.0.1:" + std::to_string(FreePort()) + "/wsdl", soap::errSoapConnectionRefused},
      {dir / "html.wsdl", soap::errSoapDescriptionInvalid},
      {dir / "rota.wsdl", soap::errSoapDescriptionInvalid},
      {dir / "sinpuerto.wsdl", soap::errSoapDescriptionInvalid},
  };
  for (const Case& c : cases) {
    soap::Client client;
    Failure f = Raised([&] { client.mssoapinit(c.location); });
    EXPECT_EQ(f.Number(), c.number) << c.location << ": " << f.Description();
    EXPECT_EQ(f.Source(), "SoapClient");
    EXPECT_NE(f.Description(), "");
    // A failed initialisation offers no operation.
    EXPECT_EQ(Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); }).Number(),
              soap::errSoapNotInitialised);
  }
  soap::Client client;
  client.mssoapinit(server.Url());
  EXPECT_EQ(Raised([&] { client.Call("noExiste", Nodes(kRecord)); }).Number(),
            soap::errSoapUnknownOperation);
}

TEST_F(SoapTest, PropertiesAreCheckedByNameAndValue) {
  soap::Client client;
  EXPECT_NO_THROW(client.ClientProperty("ServerHTTPRequest", true));
  EXPECT_EQ(Raised([&] { client.ClientProperty("Otra", true); }).Number(),
            soap::errSoapUnknownProperty);
  EXPECT_NO_THROW(client.ConnectorProperty("useproxy", false));
  EXPECT_NO_THROW(client.ConnectorProperty("ProxyPort", int32_t{3128}));
  EXPECT_NO_THROW(client.ConnectorProperty("ProxyPort", std::string(" 3128 ")));
  EXPECT_NO_THROW(client.ConnectorProperty("Timeout", int32_t{1000}));
  EXPECT_EQ(Raised([&] { client.ConnectorProperty("ProxyPort", std::string("abc")); }).Number(),
            soap::errSoapInvalidPropertyValue);
  EXPECT_EQ(Raised([&] { client.ConnectorProperty("ProxyPort", int32_t{70000}); }).Number(),
            soap::errSoapInvalidPropertyValue);
  EXPECT_EQ(Raised([&] { client.ConnectorProperty("UseProxy", std::string("quizá")); }).Number(),
            soap::errSoapInvalidPropertyValue);
  EXPECT_EQ(Raised([&] { client.ConnectorProperty("Proxy", std::string("x")); }).Number(),
            soap::errSoapUnknownProperty);
}

TEST_F(SoapTest, RequestIsAnRpcEncodedEnvelopeOfTheOperation) {
  Server server;
  soap::Client client;
  client.mssoapinit(server.Url());
  // The caller's spelling differs from the description's: names match without regard to case.
  ASSERT_TRUE(client.Call("SolicitudDispensacion", Nodes(kRecord)).has_value());

  EXPECT_EQ(server.Last().action, "\"urn:Dispensacion#solicitudDispensacion\"");
  EXPECT_NE(server.Last().contentType.find("text/xml"), std::string::npos);
  xml::Document sent;
  ASSERT_TRUE(sent.Loadxml(server.Last().body)) << server.Last().body;
  xml::Node envelope = sent.documentElement();
  EXPECT_EQ(envelope.baseName(), "Envelope");
  EXPECT_EQ(envelope.namespaceURI(), "http://schemas.xmlsoap.org/soap/envelope/");
  xml::Node body = envelope.childNodes().Item(0);
  EXPECT_EQ(body.baseName(), "Body");
  ASSERT_EQ(body.childNodes().length(), 1);
  xml::Node call = body.childNodes().Item(0);
  EXPECT_EQ(call.baseName(), "solicitudDispensacion");
  EXPECT_EQ(call.namespaceURI(), "urn:Dispensacion");
  EXPECT_EQ(call.GetAttribute("SOAP-ENV:encodingStyle"),
            "http://schemas.xmlsoap.org/soap/encoding/");

  // Only the first input part is sent, typed after the description's part.
  ASSERT_EQ(call.childNodes().length(), 1);
  xml::Node arg = call.childNodes().Item(0);
  EXPECT_EQ(arg.nodeName(), "arg0");
  EXPECT_EQ(arg.namespaceURI(), "");
  EXPECT_EQ(arg.GetAttribute("xsi:type"), "bean:PeticionDispensacion");
  EXPECT_EQ(arg.GetAttribute("xmlns:bean"), "java:dispensacion.ejb");

  xml::NodeList fields = arg.childNodes();
  ASSERT_EQ(fields.length(), 3);
  EXPECT_EQ(fields.Item(0).nodeName(), "importe");
  EXPECT_EQ(fields.Item(0).Text(), "12.50");
  EXPECT_EQ(fields.Item(1).Text(), "F&1") << "markup in values travels escaped";
  EXPECT_EQ(fields.Item(2).nodeName(), "idPrescripcion");
}

TEST_F(SoapTest, TypePrefixOfThePartComesFromTheDescription) {
  Server server;
  soap::Client client;
  client.mssoapinit(server.Url());
  // This operation has no namespace of its own (the target namespace serves), an empty action and
  // a part whose type is declared with a prefix the envelope itself uses ("ns0").
  client.Call("consultaPrescripcionesNoDispensadasPorTis",
              Nodes("<p><usuario>u</usuario><TIS>T1</TIS></p>"));
  EXPECT_EQ(server.Last().action, "\"\"");
  xml::Document sent;
  ASSERT_TRUE(sent.Loadxml(server.Last().body));
  xml::Node call = sent.documentElement().childNodes().Item(0).childNodes().Item(0);
  EXPECT_EQ(call.namespaceURI(), "urn:Servicio");
  xml::Node arg = call.childNodes().Item(0);
  EXPECT_EQ(arg.nodeName(), "peticion");
  const std::string type = arg.GetAttribute("xsi:type");
  const std::string prefix = type.substr(0, type.find(':'));
  EXPECT_EQ(type.substr(type.find(':') + 1), "PeticionConsulta");
  EXPECT_EQ(arg.GetAttribute("xmlns:" + prefix), "urn:consulta.tipos") << server.Last().body;
  EXPECT_EQ(arg.childNodes().Item(1).Text(), "T1");
}

TEST_F(SoapTest, AnswersGiveTheChildrenOfTheReturnPart) {
  Server server;
  soap::Client client;
  client.mssoapinit(server.Url());

  // Dispensing: counts and SOAP-encoded string arrays.
  auto answer = client.Call("solicitudDispensacion", Nodes(kRecord));
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(answer->length(), 6);
  EXPECT_EQ(answer->Item(0).nodeName(), "nAvisos");
  EXPECT_EQ(answer->Item(0).Text(), "1");
  EXPECT_EQ(answer->Item(1).nodeName(), "nMotivosRechazo");
  xml::Node codes = answer->Item(2);
  EXPECT_EQ(codes.nodeName(), "codigoAviso");
  ASSERT_EQ(codes.childNodes().length(), 1);
  EXPECT_EQ(codes.childNodes().Item(0).nodeName(), "SOAP-ENC:string");
  EXPECT_EQ(codes.childNodes().Item(0).Text(), "OK01");
  EXPECT_EQ(answer->Item(3).childNodes().Item(0).Text(), "Dispensación realizada");
  EXPECT_EQ(answer->Item(4).childNodes().length(), 0);

  // Retrieval: values sent as references to body-level strings stay reachable through the owner
  // document after the client and everything else of the call are gone.
  server.Answer(200, kRetrievalAnswer);
  std::optional<xml::NodeList> list;
  {
    soap::Client other;
    other.mssoapinit(server.Url());
    list = other.Call("consultaPrescripcionesNoDispensadasPorTis", Nodes(kRecord));
  }
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->length(), 3);
  EXPECT_EQ(list->Item(1).nodeName(), "mensajeError");
  EXPECT_EQ(list->Item(1).GetAttribute("href"), "#ID_1");
  xml::Node item = list->Item(2).childNodes().Item(0);
  EXPECT_EQ(item.childNodes().Item(0).GetAttribute("href"), "#ID_2");
  xml::NodeList top = list->Item(1).ownerDocument().childNodes();
  ASSERT_EQ(top.length(), 1);
  xml::NodeList bodyChildren = top.Item(0).childNodes().Item(0).childNodes();
  ASSERT_EQ(bodyChildren.length(), 4);
  EXPECT_EQ(bodyChildren.Item(2).baseName(), "string");
  EXPECT_EQ(bodyChildren.Item(2).GetAttribute("id"), "ID_2");
  EXPECT_EQ(bodyChildren.Item(2).Text(), "RX-77");

  // A return part that is itself a reference is followed.
  server.Answer(200, kEnvelopeStart +
                         "<ns1:r xmlns:ns1='urn:x'><return href='#ID_0'/></ns1:r>"
                         "<multiRef id='ID_0'><codigoError>3</codigoError>"
                         "<mensajeError>TIS desconocido</mensajeError></multiRef>" +
                         kEnvelopeEnd);
  list = client.Call("consultaPrescripcionesNoDispensadasPorTis", Nodes(kRecord));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->length(), 2);
  EXPECT_EQ(list->Item(0).Text(), "3");
  EXPECT_EQ(list->Item(1).Text(), "TIS desconocido");

  // A reference to nothing, or a loop of references, is a bad answer, not a hang.
  server.Answer(200, kEnvelopeStart + "<r><return href='#ID_9'/></r>" + kEnvelopeEnd);
  EXPECT_EQ(Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); }).Number(),
            soap::errSoapAnswerNotSoap);
  server.Answer(200,
                kEnvelopeStart + "<r><return href='#a'/></r><x id='a' href='#a'/>" + kEnvelopeEnd);
  EXPECT_EQ(Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); }).Number(),
            soap::errSoapAnswerNotSoap);

  // An answer that declares no encoding is read in the charset of its HTTP header.
  server.Answer([](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<e:Envelope xmlns:e='http://schemas.xmlsoap.org/soap/envelope/'><e:Body><r><return>"
        "<textoAviso>Dispensaci\xf3n</textoAviso></return></r></e:Body></e:Envelope>",
        "text/xml; charset=ISO-8859-1");
  });
  list = client.Call("solicitudDispensacion", Nodes(kRecord));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->Item(0).Text(), "Dispensación");

  // An HTTP answer without body returns nothing.
  server.Answer(200, "");
  EXPECT_FALSE(client.Call("solicitudDispensacion", Nodes(kRecord)).has_value());
}

TEST_F(SoapTest, FaultsAndBadAnswersAreErrorsThatSayWhich) {
  Server server;
  soap::Client client;
  client.mssoapinit(server.Url());
  const std::string fault = kEnvelopeStart +
                            "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                            "<faultstring>Usuario no autorizado</faultstring>"
                            "<detail><motivo>La clave del usuario U1 no es válida</motivo></detail>"
                            "</SOAP-ENV:Fault>" +
                            kEnvelopeEnd;
  server.Answer(500, fault);
  Failure f = Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); });
  EXPECT_EQ(f.Number(), soap::errSoapFault);
  EXPECT_EQ(f.Description(), "Usuario no autorizado");
  EXPECT_EQ(client.detail(), "La clave del usuario U1 no es válida");
  EXPECT_EQ(client.detail(), "La clave del usuario U1 no es válida") << "kept until the next call";

  // The next call clears it, whatever its outcome.
  server.Answer(200, kDispensingAnswer);
  EXPECT_TRUE(client.Call("solicitudDispensacion", Nodes(kRecord)).has_value());
  EXPECT_EQ(client.detail(), "");
  server.Answer(200, fault);
  Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); });
  server.Answer(200, "<no-es-xml");
  Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); });
  EXPECT_EQ(client.detail(), "");

  struct Case {
    int status;
    std::string body;
    int32_t number;
  } cases[] = {
      {500, "", soap::errSoapHttpStatus},
      {500, "<html><body>Internal error</body></html>", soap::errSoapHttpStatus},
      {503, "Servicio no disponible", soap::errSoapHttpStatus},
      {200, "<SOAP-ENV:Envelope", soap::errSoapAnswerNotXml},
      {200, "Esto no es XML", soap::errSoapAnswerNotXml},
      {200, "<respuesta>sin sobre</respuesta>", soap::errSoapAnswerNotSoap},
      {200, kEnvelopeStart + kEnvelopeEnd, soap::errSoapAnswerNotSoap},
  };
  for (const Case& c : cases) {
    server.Answer(c.status, c.body);
    Failure e = Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); });
    EXPECT_EQ(e.Number(), c.number) << c.status << " " << c.body << ": " << e.Description();
    EXPECT_NE(e.Description(), "");
  }
}

TEST_F(SoapTest, RefusedConnectionAndTimeOut) {
  Server server;
  soap::Client client;
  client.mssoapinit(server.Url());

  client.ConnectorProperty("EndPointURL", "http://127.0.0.1:" + std::to_string(FreePort()) + "/s");
  Failure refused = Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); });
  EXPECT_EQ(refused.Number(), soap::errSoapConnectionRefused) << refused.Description();
  // Refused before a byte of the request went: the service surely did not see it.
  EXPECT_FALSE(client.RequestMayHaveLeft());
  Raised([&] { client.Call("noSuchOperation", Nodes(kRecord)); });
  EXPECT_FALSE(client.RequestMayHaveLeft());

  client.ConnectorProperty("EndPointURL", std::string());
  server.Stall();
  client.ConnectorProperty("Timeout", int32_t{300});
  Failure late = Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); });
  EXPECT_EQ(late.Number(), soap::errSoapTimeout) << late.Description();
  EXPECT_NE(late.Description().find("300 ms"), std::string::npos) << late.Description();
  // The server had the request: whether it acted on it is unknown.
  EXPECT_TRUE(client.RequestMayHaveLeft());
}

// A server that sends its answer a byte at a time never waits long enough for a read to time out;
// the call still ends at its time-out, bounded by a thread of the client or, in a process that
// keeps its exchanges on one thread (a launcher's copy, forked here), by the exchange itself.
TEST_F(SoapTest, AnAnswerSentAByteAtATimeEndsAtTheTimeOut) {
  Server server;
  server.Answer([](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/xml", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 60) return false;  // six seconds
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return sink.write(kDispensingAnswer.data() + offset, 1);
    });
  });
  // The number of the failure, and the threads of the process while the client lived.
  auto call = [&] {
    soap::Client client;
    client.mssoapinit(server.Url());
    client.ConnectorProperty("Timeout", int32_t{400});
    const int number =
        Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); }).Number();
    const auto threads = std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                       std::filesystem::directory_iterator());
    return std::make_pair(number, threads);
  };
  EXPECT_EQ(call().first, soap::errSoapTimeout);

  pid_t copy = fork();
  if (copy == 0) {
    soap::KeepExchangesOnOneThread();
    _exit(call() == std::make_pair(int{soap::errSoapTimeout}, std::ptrdiff_t{1}) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A library must not take a signal from its host: loading the shipped libraries, preparing them as
// a launcher does and making an exchange on one thread leaves every signal's handling as it was.
TEST_F(SoapTest, NoLibraryInstallsASignalHandler) {
  Server server;
  pid_t child = fork();
  if (child == 0) {
    auto handlers = [] {
      std::vector<void*> all;
      for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction now {};
        all.push_back(sigaction(signal, nullptr, &now) == 0
                          ? reinterpret_cast<void*>(now.sa_handler)
                          : nullptr);
      }
      return all;
    };
    const auto before = handlers();
    for (const char* library : {"libInterface.so", "libInitiator.so"}) {
      void* handle = dlopen((std::string(PRESCORA_BIN_DIR) + "/" + library).c_str(), RTLD_NOW);
      if (handle == nullptr) _exit(2);
      if (auto prepare = reinterpret_cast<void (*)()>(dlsym(handle, "PrescoraPrepare"))) prepare();
    }
    soap::KeepExchangesOnOneThread();
    soap::Prepare();
    try {
      soap::Client client;
      client.mssoapinit(server.Url());
      client.Call("solicitudDispensacion", Nodes(kRecord));
    } catch (...) {
      _exit(3);
    }
    _exit(handlers() == before ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(SoapTest, DescriptionFollowsFiveRedirectionsAndAnswersMayComeCompressed) {
  Server server;
  const std::string base = server.Url().substr(0, server.Url().size() - 5);
  soap::Client client;
  ASSERT_NO_THROW(client.mssoapinit(base + "/r/4"));
  ASSERT_TRUE(client.Call("solicitudDispensacion", Nodes(kRecord)).has_value());
  // The test server compresses what the client accepts; never brotli.
  EXPECT_EQ(server.Last().encoding, "gzip, deflate");
  Failure f = Raised([&] { client.mssoapinit(base + "/r/5"); });
  EXPECT_EQ(f.Number(), soap::errSoapTransport) << f.Description();
}

// A hostile or broken service cannot make the client hold an answer of any size, and an address
// that carries user information never shows it in an error text.
TEST_F(SoapTest, AnswersBeyondTheSizeLimitAreRefusedAndUserInformationIsNeverShown) {
  Server server;
  soap::Client client;
  client.mssoapinit(server.Url());
  const std::string big =
      kEnvelopeStart + "<ns1:solicitudDispensacionResponse xmlns:ns1='urn:Dispensacion'><return>" +
      Array("textoAviso", {std::string(300000, 'x').c_str()}) +
      "</return></ns1:solicitudDispensacionResponse>" + kEnvelopeEnd;
  server.Answer(200, big);
  EXPECT_TRUE(client.Call("solicitudDispensacion", Nodes(kRecord)).has_value()) << "default";
  client.ConnectorProperty("MaxResponseSize", int32_t{100000});
  Failure f = Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); });
  EXPECT_EQ(f.Number(), soap::errSoapTransport) << f.Description();
  EXPECT_NE(f.Description().find("demasiado grande"), std::string::npos) << f.Description();
  client.ConnectorProperty("MaxResponseSize", std::string("0"));
  EXPECT_TRUE(client.Call("solicitudDispensacion", Nodes(kRecord)).has_value()) << "0: default";

  const std::string port = std::to_string(FreePort());
  for (const std::string& url : {"http://ana:S3creta@127.0.0.1:" + port + "/wsdl",
                                 "http://S3creta@127.0.0.1:" + port + "/wsdl"}) {
    soap::Client other;
    Failure down = Raised([&] { other.mssoapinit(url); });
    EXPECT_EQ(down.Description().find("S3creta"), std::string::npos) << down.Description();
    EXPECT_NE(down.Description().find("http://********@127.0.0.1:" + port), std::string::npos)
        << down.Description();
  }
}

// A server cannot hold the client with header lines without end: past a bound on their number
// and their size the exchange fails at once, not at the time-out.
TEST_F(SoapTest, AnswerHeadsAreBoundedInLinesAndBytes) {
  Server server;
  soap::Client client;
  client.mssoapinit(server.Url());
  client.ConnectorProperty("Timeout", int32_t{5000});
  struct Case {
    int fields;
    std::size_t size;
    bool taken;
  } cases[] = {{150, 20, true}, {250, 20, false}, {60, 1200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fields) + " fields of " + std::to_string(c.size));
    server.Answer([c](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < c.fields; ++i)
        res.set_header("X-Relleno-" + std::to_string(i), std::string(c.size, 'a'));
      res.set_content(kDispensingAnswer, "text/xml");
    });
    if (c.taken) {
      EXPECT_TRUE(client.Call("solicitudDispensacion", Nodes(kRecord)).has_value());
      continue;
    }
    Failure f = Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); });
    EXPECT_EQ(f.Number(), soap::errSoapTransport) << f.Description();
    EXPECT_NE(f.Description().find("cabecera"), std::string::npos) << f.Description();
  }

  // A server that never ends its head.
  int port = 0;
  const int listener = LoopbackListener(1, port);
  ASSERT_GE(listener, 0);
  std::thread endless([listener] {
    const int fd = accept(listener, nullptr, nullptr);
    char buffer[4096];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += "X-Relleno: " + std::string(50, 'a') + "\r\n";
    if (send(fd, "HTTP/1.1 200 OK\r\n", 17, MSG_NOSIGNAL) == 17)
      while (send(fd, lines.data(), lines.size(), MSG_NOSIGNAL) > 0) {
      }
    close(fd);
  });
  client.ConnectorProperty("EndPointURL", "http://127.0.0.1:" + std::to_string(port) + "/servicio");
  Failure f = Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); });
  EXPECT_EQ(f.Number(), soap::errSoapTransport) << f.Description();
  endless.join();
  close(listener);
}

// A description of many operations is read whole, and its reading counts in the time-out as its
// download does.
TEST_F(SoapTest, TheDescriptionIsReadWithinTheTimeOutAsAWhole) {
  TempDir dir;
  std::string messages, abstract, bound;
  for (int i = 0; i < 30000; ++i) {
    const std::string n = std::to_string(i);
    messages += "<message name='m" + n + "'><part name='arg0' type='xsd:string'/></message>";
    abstract += "<operation name='op" + n + "'><input message='tns:m" + n + "'/></operation>";
    bound += "<operation name='op" + n + "'><soap:operation soapAction='urn:op" + n +
             "'/><input><soap:body use='encoded' namespace='urn:S'/></input></operation>";
  }
  WriteFile(dir / "grande.wsdl",
            "<definitions xmlns='http://schemas.xmlsoap.org/wsdl/' "
            "xmlns:soap='http://schemas.xmlsoap.org/wsdl/soap/' "
            "xmlns:xsd='http://www.w3.org/2001/XMLSchema' xmlns:tns='urn:S' "
            "targetNamespace='urn:S'>" +
                messages + "<portType name='P'>" + abstract + "</portType>" +
                "<binding name='B' type='tns:P'><soap:binding style='rpc'/>" + bound +
                "</binding><service name='S'><port name='SP' binding='tns:B'>"
                "<soap:address location='http://127.0.0.1:1/s'/></port></service></definitions>");
  soap::Client client;
  client.ConnectorProperty("Timeout", int32_t{1});
  Failure f = Raised([&] { client.mssoapinit(dir / "grande.wsdl"); });
  EXPECT_EQ(f.Number(), soap::errSoapTimeout) << f.Description();
  client.ConnectorProperty("Timeout", int32_t{0});
  ASSERT_NO_THROW(client.mssoapinit(dir / "grande.wsdl"));
  EXPECT_EQ(Raised([&] { client.Call("op29999", Nodes(kRecord)); }).Number(),
            soap::errSoapConnectionRefused);
}

namespace {

// tinyproxy on a loopback port, with or without basic authentication.
class Proxy {
 public:
  explicit Proxy(const std::string& user = {}, const std::string& password = {}) {
    port_ = FreePort();
    const std::string conf = dir_ / "tinyproxy.conf";
    std::string text = "Port " + std::to_string(port_) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                       "LogLevel Critical\nViaProxyName \"prescora-proxy\"\n";
    if (!user.empty()) text += "BasicAuth " + user + " " + password + "\n";
    WriteFile(conf, text);
    pid_ = fork();
    if (pid_ == 0) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execlp("tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ready_ = WaitForListener(port_);
  }
  ~Proxy() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Ready() const { return ready_; }
  int32_t Port() const { return port_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool ready_ = false;
};

void UseProxy(soap::Client& client, int32_t port, const std::string& user = {},
              const std::string& password = {}) {
  client.ConnectorProperty("UseProxy", true);
  client.ConnectorProperty("ProxyPort", port);
  client.ConnectorProperty("ProxyServer", std::string("127.0.0.1"));
  client.ConnectorProperty("ProxyUser", user);
  client.ConnectorProperty("ProxyPassword", password);
}

}  // namespace

TEST_F(SoapTest, CallsGoThroughTheConfiguredProxy) {
  Server server;
  Proxy proxy;
  ASSERT_TRUE(proxy.Ready()) << "tinyproxy did not start";
  soap::Client client;
  client.mssoapinit(server.Url());
  UseProxy(client, proxy.Port());
  auto answer = client.Call("solicitudDispensacion", Nodes(kRecord));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->Item(0).nodeName(), "nAvisos");
  EXPECT_NE(server.Last().via.find("prescora-proxy"), std::string::npos) << server.Last().via;

  // Switching the proxy off again goes direct.
  client.ConnectorProperty("UseProxy", false);
  ASSERT_TRUE(client.Call("solicitudDispensacion", Nodes(kRecord)).has_value());
  EXPECT_EQ(server.Last().via, "");

  // A proxy that is not there.
  UseProxy(client, FreePort());
  Failure f = Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); });
  EXPECT_EQ(f.Number(), soap::errSoapProxy) << f.Description();
}

// Until UseProxy is set, the environment's proxy variables decide as curl reads them; once it is
// set, it alone decides.
TEST_F(SoapTest, EnvironmentProxyAppliesUntilUseProxyIsSet) {
  Server server;
  Proxy proxy;
  ASSERT_TRUE(proxy.Ready()) << "tinyproxy did not start";
  const std::string at = "127.0.0.1:" + std::to_string(proxy.Port());
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                         "all_proxy",  "no_proxy",   "NO_PROXY"};
  struct Case {
    std::vector<std::pair<const char*, std::string>> env;
    std::optional<bool> useProxy;
    bool viaProxy;
  } cases[] = {
      {{{"http_proxy", at}}, {}, true},
      {{{"all_proxy", "http://" + at + "/"}}, {}, true},
      {{{"HTTP_PROXY", at}}, {}, false},  // never read: a CGI request could set it
      {{{"https_proxy", at}}, {}, false},
      {{{"http_proxy", at}, {"no_proxy", "example.org, 127.0.0.0/8"}}, {}, false},
      {{{"http_proxy", at}, {"NO_PROXY", "127.0.0.10,.localhost"}}, {}, true},
      {{{"http_proxy", at}}, false, false},
      {{{"no_proxy", "*"}}, true, true},
  };
  for (const Case& c : cases) {
    for (const char* name : names) unsetenv(name);
    for (const auto& [name, value] : c.env) setenv(name, value.c_str(), 1);
    soap::Client client;
    client.mssoapinit(server.Url());
    if (c.useProxy.has_value()) {
      if (*c.useProxy)
        UseProxy(client, proxy.Port());
      else
        client.ConnectorProperty("UseProxy", false);
    }
    ASSERT_TRUE(client.Call("solicitudDispensacion", Nodes(kRecord)).has_value());
    EXPECT_EQ(server.Last().via.find("prescora-proxy") != std::string::npos, c.viaProxy)
        << c.env.front().first << "=" << c.env.front().second;
  }
  // A proxy variable naming nothing that listens is the proxy's fault.
  for (const char* name : names) unsetenv(name);
  setenv("http_proxy", ("127.0.0.1:" + std::to_string(FreePort())).c_str(), 1);
  soap::Client client;
  EXPECT_EQ(Raised([&] { client.mssoapinit(server.Url()); }).Number(), soap::errSoapProxy);
  unsetenv("http_proxy");
}

TEST_F(SoapTest, ProxyCredentialsAreSentAndNeverShown) {
  Server server;
  const std::string password = "S3creta-Clave";
  Proxy proxy("farmacia", password);
  ASSERT_TRUE(proxy.Ready()) << "tinyproxy did not start";
  soap::Client client;
  client.mssoapinit(server.Url());

  UseProxy(client, proxy.Port(), "farmacia", password);
  ASSERT_TRUE(client.Call("solicitudDispensacion", Nodes(kRecord)).has_value());
  EXPECT_NE(server.Last().via.find("prescora-proxy"), std::string::npos);
  const int posts = server.Last().posts;

  for (const auto& [user, pass] : {std::pair<std::string, std::string>{"farmacia", password + "x"},
                                   {"otro", password},
                                   {"", ""}}) {
    UseProxy(client, proxy.Port(), user, pass);
    Failure f = Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); });
    EXPECT_EQ(f.Number(), soap::errSoapProxy) << f.Description();
    EXPECT_EQ(f.Description().find(password), std::string::npos) << f.Description();
  }
  EXPECT_EQ(server.Last().posts, posts) << "refused requests never reach the service";
}

namespace {

// A certificate authority and a server certificate for "localhost" signed by it.
class TestAuthority {
 public:
  TestAuthority() {
    WriteFile(dir_ / "openssl.cnf",
              "[req]\ndistinguished_name=dn\n[dn]\n"
              "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
              "subjectKeyIdentifier=hash\n"
              "[srv]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost\n");
    const std::string d = dir_ / "";
    const std::string cnf = d + "openssl.cnf";
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    ok_ = Run("openssl req -x509 -new" + key + " -keyout " + d + "ca.key -out " + d +
              "ca.crt -days 2 -subj /CN=PrescoraTestCA -config " + cnf + " -extensions ca") &&
          Run("openssl req -new" + key + " -keyout " + d + "srv.key -out " + d +
              "srv.csr -subj /CN=localhost -config " + cnf) &&
          Run("openssl x509 -req -in " + d + "srv.csr -CA " + d + "ca.crt -CAkey " + d +
              "ca.key -CAcreateserial -out " + d + "srv.crt -days 2 -extfile " + cnf +
              " -extensions srv");
  }
  bool Ok() const { return ok_; }
  std::string Ca() const { return dir_ / "ca.crt"; }
  std::string Cert() const { return dir_ / "srv.crt"; }
  std::string Key() const { return dir_ / "srv.key"; }

 private:
  static bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  TempDir dir_;
  bool ok_ = false;
};

}  // namespace

TEST_F(SoapTest, TlsVerifiesTheServerAgainstTrustedAuthorities) {
  TestAuthority ca;
  ASSERT_TRUE(ca.Ok()) << "openssl could not make the test authority";
  Server server(ca.Cert(), ca.Key(), "localhost");

  // Not trusted: the system's authorities do not know the test's.
  {
    soap::Client client;
    Failure f = Raised([&] { client.mssoapinit(server.Url()); });
    EXPECT_EQ(f.Number(), soap::errSoapTls) << f.Description();
    EXPECT_NE(f.Description().find("TLS"), std::string::npos) << f.Description();
  }
  // Trusted through the connector property: description and call both succeed.
  {
    soap::Client client;
    client.ConnectorProperty("SSLCAFile", ca.Ca());
    ASSERT_NO_THROW(client.mssoapinit(server.Url()));
    auto answer = client.Call("solicitudDispensacion", Nodes(kRecord));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->length(), 6);

    // Trusted, but the name does not match the certificate: still refused.
    client.ConnectorProperty("EndPointURL",
                             "https://127.0.0.1:" + std::to_string(server.Port()) + "/servicio");
    Failure f = Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); });
    EXPECT_EQ(f.Number(), soap::errSoapTls) << f.Description();
    // The handshake failed: the request was never written.
    EXPECT_FALSE(client.RequestMayHaveLeft());
  }
  // Trusted through the environment, for programs started by end-to-end tests.
  {
    setenv("PRESCORA_CA_FILE", ca.Ca().c_str(), 1);
    soap::Client client;
    EXPECT_NO_THROW(client.mssoapinit(server.Url()));
    unsetenv("PRESCORA_CA_FILE");
  }
}

// The description decides where the user's key and the patient's TIS go: it may name another
// host, but it never takes them from https to http nor, by a redirection, to another server, and
// an address cannot carry a line break into the request.
TEST_F(SoapTest, TheDescriptionCannotSendTheKeyWhereItShouldNot) {
  TestAuthority ca;
  ASSERT_TRUE(ca.Ok()) << "openssl could not make the test authority";
  Server plain;
  Server secure(ca.Cert(), ca.Key(), "localhost");
  const std::string elsewhere = "http://localhost:" + std::to_string(plain.Port());
  const std::string smuggled =
      plain.Base() + "/servicio HTTP/1.1&#13;&#10;Host: x&#13;&#10;&#13;&#10;GET /robado";
  struct Case {
    const char* what;
    Server& server;
    std::string redirection, description;
  } cases[] = {
      {"redirection to another host", plain, elsewhere + "/wsdl", ""},
      {"redirection from https to http", secure, elsewhere + "/wsdl", ""},
      {"https description with an http address", secure, "", Description(elsewhere + "/servicio")},
      {"address with CR LF", plain, "", Description(smuggled)},
      {"address with a tab", plain, "", Description(plain.Base() + "/servi&#9;cio")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.redirection.empty()) c.server.RedirectTo(c.redirection);
    if (!c.description.empty()) c.server.Serve(c.description);
    soap::Client client;
    client.ConnectorProperty("SSLCAFile", ca.Ca());
    const std::string at = c.server.Base() + (c.redirection.empty() ? "/desc" : "/otra");
    const int downloads = plain.Downloads(), posts = plain.Last().posts;
    Failure f = Raised([&] {
      client.mssoapinit(at);
      client.Call("solicitudDispensacion", Nodes(kRecord));
    });
    EXPECT_TRUE(f.Number() == soap::errSoapTransport ||
                f.Number() == soap::errSoapDescriptionInvalid)
        << f.Number() << " " << f.Description();
    EXPECT_EQ(plain.Downloads(), downloads) << "the redirection was followed";
    EXPECT_EQ(plain.Last().posts, posts) << "the request was sent";
  }

  // An address on another host is the service's choice, and the client says so.
  plain.Serve(Description(elsewhere + "/servicio"));
  soap::Client client;
  ASSERT_NO_THROW(client.mssoapinit(plain.Base() + "/desc"));
  EXPECT_EQ(client.Destination(), elsewhere);
  EXPECT_TRUE(client.DestinationElsewhere());
  EXPECT_TRUE(client.Call("solicitudDispensacion", Nodes(kRecord)).has_value());
  ASSERT_NO_THROW(client.mssoapinit(plain.Url()));
  EXPECT_EQ(client.Destination(), plain.Base());
  EXPECT_FALSE(client.DestinationElsewhere());

  // Nor can the program's own endpoint carry a line break into the request line.
  client.ConnectorProperty("EndPointURL", plain.Base() + "/servicio\r\nX-Inyectada: 1");
  const int posts = plain.Last().posts;
  EXPECT_EQ(Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); }).Number(),
            soap::errSoapTransport);
  EXPECT_EQ(plain.Last().posts, posts);
}

// HTTPS through a proxy goes through a tunnel whose request carries the proxy's credentials; the
// server at the other end never sees them. A proxy that hangs up is the proxy's fault.
TEST_F(SoapTest, TunnelThroughTheProxyKeepsItsCredentialsFromTheServer) {
  TestAuthority ca;
  ASSERT_TRUE(ca.Ok()) << "openssl could not make the test authority";
  Server server(ca.Cert(), ca.Key(), "localhost");
  const std::string password = "S3creta-Clave";
  Proxy proxy("farmacia", password);
  ASSERT_TRUE(proxy.Ready()) << "tinyproxy did not start";
  soap::Client client;
  client.ConnectorProperty("SSLCAFile", ca.Ca());
  client.mssoapinit(server.Url());

  UseProxy(client, proxy.Port(), "farmacia", password);
  ASSERT_TRUE(client.Call("solicitudDispensacion", Nodes(kRecord)).has_value());
  EXPECT_EQ(server.Last().proxyAuthorization, "");
  const int posts = server.Last().posts;
  UseProxy(client, proxy.Port(), "farmacia", password + "x");
  Failure refused = Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); });
  EXPECT_EQ(refused.Number(), soap::errSoapProxy) << refused.Description();
  EXPECT_EQ(refused.Description().find(password), std::string::npos) << refused.Description();
  EXPECT_EQ(server.Last().posts, posts);

  // A "proxy" that takes each connection and closes it at once.
  int port = 0;
  const int listener = LoopbackListener(4, port);
  ASSERT_GE(listener, 0);
  std::thread closer([listener] {
    for (int i = 0; i < 2; ++i) close(accept(listener, nullptr, nullptr));
  });
  for (const std::string& url : {server.Url(), std::string("http://127.0.0.1:1/servicio")}) {
    client.ConnectorProperty("EndPointURL", url);
    UseProxy(client, port);
    Failure closed = Raised([&] { client.Call("solicitudDispensacion", Nodes(kRecord)); });
    EXPECT_EQ(closed.Number(), soap::errSoapProxy) << url << ": " << closed.Description();
  }
  closer.join();
  close(listener);
}

// The conversion of Office documents against the stand-in cloud: what the one multipart part carries, the
// PDF handed back as a data URL, and every failure text in the command's own order of checks (the body
// is read as JSON before the status is judged).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cloud_stand_in.h"
#include "commands/commands.h"
#include "core/base64.h"
#include "core/settings.h"

namespace {

using nlohmann::json;

constexpr char kNotSignedIn[] = "请先登录后再转换 Office 文件";
constexpr char kConnectText[] = "无法连接澄穗云服务，请检查网络连接后重试。";
constexpr char kNoPdf[] = "Office 转换响应缺少 PDF 数据";
constexpr char kRefused[] = "Office 文件转换失败";
constexpr char kDocx[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr char kPath[] = "/api/student/whiteboard/convert";

class CloudDocuments : public qz::test::CloudTest {
 protected:
  void sign_in() { ASSERT_TRUE(qz::cmd::login_student(env(), "demo", "123456").ok()); }

  void switches(const json& convert) {
    auto client = qz::http::build_client(cloud_->base_url() + "/__control/state", std::chrono::seconds(10));
    qz::http::Request request;
    request.method = "POST";
    request.body = json{{"convert", convert}}.dump();
    ASSERT_EQ(client->send(request).head.status, 200);
  }

  json state() {
    auto client = qz::http::build_client(cloud_->base_url() + "/__control/state", std::chrono::seconds(10));
    return json::parse(client->send(qz::http::Request{}).body);
  }

  json conversions() { return state()["conversions"]; }

  // Counts logged requests and not finished conversions, so an upload that the cloud turned down
  // would show up too.
  int conversion_requests() {
    int n = 0;
    for (const auto& r : cloud_->requests())
      if (r["path"] == kPath) ++n;
    return n;
  }

  // The default AAEC is the three bytes 00 01 02, and the default type is valid, so a test need
  // only pass the argument it wants to vary.
  qz::CommandResult convert(const std::string& b64 = "AAEC", const std::string& mime = kDocx,
                            const std::string& name = "讲义.docx") {
    return qz::cmd::convert_office_document(env(), name, mime, b64);
  }

  // The whole failure text, or its start when it ends in "…".
  static void expect_text(const std::string& got, const std::string& expected, const std::string& label) {
    // The mark takes several bytes in UTF-8, so its length is taken from the string and not
    // assumed to be 1.
    const std::string ellipsis = "…";
    if (expected.ends_with(ellipsis))
      EXPECT_EQ(got.rfind(expected.substr(0, expected.size() - ellipsis.size()), 0), 0u) << label << " -> " << got;
    else
      EXPECT_EQ(got, expected) << label;
  }
};

// Each byte value once, NUL, CR and LF among them, so handling the file as text anywhere on the
// way would change its size or its hash.
std::string bytes_0_to_255() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST_F(CloudDocuments, TheFileGoesUpAsOnePartAndThePdfComesBackAsADataUrl) {
  sign_in();
  const std::string bytes = bytes_0_to_255();
  const auto result = convert(qz::encode_standard_base64(bytes), kDocx, "第 1 课 讲义.docx");
  ASSERT_TRUE(result.ok()) << result.error();

  const std::string url = result.value().get<std::string>();
  const std::string prefix = "data:application/pdf;base64,";
  // Asserted because the decoding below cuts off the prefix by its length and would read the wrong
  // characters if it were not there.
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url.substr(0, 60);
  const auto pdf = qz::decode_standard_base64(url.substr(prefix.size()));
  ASSERT_TRUE(pdf.ok());
  EXPECT_EQ(std::string(pdf->begin(), pdf->begin() + 5), "%PDF-");

  // The stand-in takes exactly one part named "file"; what it read of that part:
  const json got = conversions();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["file_name"], "第 1 课 讲义.docx");
  EXPECT_EQ(got[0]["content_type"], kDocx);
  EXPECT_EQ(got[0]["size"], 256);
  // The SHA-256 of the bytes 0 to 255 in order; a match means that the file arrived unaltered.
  EXPECT_EQ(got[0]["sha256"], "40aff2e9d2d8922e47afd4648e6967497158785fbd1da870e7110266bf944880");

  // The sign-in is in the log as well, so the conversion is picked out by its path.
  json sent;
  for (const auto& r : cloud_->requests())
    if (r["path"] == kPath) sent = r;
  EXPECT_EQ(sent["method"], "POST");
  EXPECT_EQ(sent["headers"]["content-type"].get<std::string>().rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_EQ(sent["headers"]["authorization"].get<std::string>().rfind("Bearer ", 0), 0u);
  EXPECT_FALSE(sent["headers"].contains("expect"));
  EXPECT_FALSE(sent["headers"].contains("accept"));
}

// White space is dropped around the Base64 only; inside it is an error, as the bad-bytes cases
// show. The size of 3 confirms that none of it was taken for content.
TEST_F(CloudDocuments, AnUnknownTypeTravelsAsOctetStreamAndBase64MayBeSurroundedByWhiteSpace) {
  sign_in();
  ASSERT_TRUE(convert("\n  AAEC\r\n", "").ok());
  const json got = conversions();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["content_type"], "application/octet-stream");
  EXPECT_EQ(got[0]["size"], 3);
}

// A data_url that is missing or not a string counts as no PDF, but an empty string is handed on as
// a success.
TEST_F(CloudDocuments, AnEmptyDataUrlIsAnswerAsItComes) {
  sign_in();
  cloud_->fault({{"path", kPath}, {"status", 200}, {"body", R"({"ok":true,"data":{"data_url":""}})"}});
  const auto result = convert();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), "");
}

TEST_F(CloudDocuments, SignedOutFailsBeforeAnyRequest) {
  EXPECT_EQ(convert().error(), kNotSignedIn);
  EXPECT_EQ(conversion_requests(), 0);
}

TEST_F(CloudDocuments, BadBytesOrTypeFailBeforeAnyRequest) {
  sign_in();
  // The first three rows pair a good type with bad Base64 and the others do the reverse, so each
  // text points to one check. Inside a quoted parameter a backslash does not let a control
  // character through: an escaped LF or 7F is still refused. A line break that got through would
  // let the type add a header line of its own to the part.
  const struct {
    std::string b64, mime, text;
  } cases[] = {
      {"QQ", kDocx, "Office 文件编码无效: …"},      // the last group lacks its "="
      {"AA EC", kDocx, "Office 文件编码无效: …"},   // white space inside
      {"AAE*", kDocx, "Office 文件编码无效: …"},    // outside the alphabet
      {"AAEC", "docx", "构造 Office 文件失败: …"},  // no subtype
      {"AAEC", "text/plain\r\nX-Evil: 1", "构造 Office 文件失败: …"},
      {"AAEC", "text/plain; charset", "构造 Office 文件失败: …"},
      {"AAEC", "application/pdf; name=\"a", "构造 Office 文件失败: …"},
      {"AAEC", "application/pdf; name=\"a\\\nX-Evil: 1\"", "构造 Office 文件失败: …"},  // an escaped line break
      {"AAEC", "application/pdf; name=\"a\\\x7f\"", "构造 Office 文件失败: …"},
      {"AAEC", "application/pdf; name=\"a\\", "构造 Office 文件失败: …"},  // the escape runs off the end
  };
  for (const auto& c : cases) {
    const auto result = convert(c.b64, c.mime);
    ASSERT_FALSE(result.ok()) << c.b64 << " " << c.mime;
    expect_text(result.error(), c.text, c.b64 + " " + c.mime);
  }
  // Counted once for all the rows, before the accepted call below adds a request. In the type of
  // that call the semicolon inside the quotes belongs to the value x;y and does not start another
  // parameter.
  EXPECT_EQ(conversion_requests(), 0);
  // Parameters that parse are taken.
  EXPECT_TRUE(convert("AAEC", "application/msword; charset=\"x;y\" ; q=1").ok());
}

// Outer white space has to go before the type is written into the part. If the part's last header
// kept a CR LF at its end, the header's own line end would close the headers early, and the blank
// line after it would count as content: 258 bytes instead of 256, with another hash.
TEST_F(CloudDocuments, TheTypeThatIsCheckedIsTheTypeThatIsSent) {
  sign_in();
  const std::string bytes = bytes_0_to_255();
  const std::string sha = "40aff2e9d2d8922e47afd4648e6967497158785fbd1da870e7110266bf944880";
  const struct {
    std::string mime;
    const char* received;  // the part's type as the stand-in read it; null: refused before any request
  } cases[] = {
      // White space around the type goes with it: the file's bytes arrive whole.
      {"application/pdf\r\n", "application/pdf"},
      {" \tapplication/msword \r\n", "application/msword"},
      // Blanks around the parameters' separators are the header's own and travel as they are.
      {"application/msword ; charset=x", "application/msword ; charset=x"},
      // A line break inside the type would end the part's header there.
      {"application/pdf;\r\n\r\nname=x", nullptr},
      {"application/pdf\r\n; name=x", nullptr},
      {"application/pdf; name=x\r\n\r\n;q=1", nullptr},
  };
  for (const auto& c : cases) {
    const auto before = conversions().size();
    const auto result = convert(qz::encode_standard_base64(bytes), c.mime);
    if (c.received == nullptr) {
      ASSERT_FALSE(result.ok()) << c.mime;
      expect_text(result.error(), "构造 Office 文件失败: …", c.mime);
      EXPECT_EQ(conversions().size(), before) << c.mime;
      continue;
    }
    ASSERT_TRUE(result.ok()) << c.mime << " -> " << result.error();
    const json got = conversions();
    ASSERT_EQ(got.size(), before + 1) << c.mime;
    EXPECT_EQ(got.back()["content_type"], c.received) << c.mime;
    EXPECT_EQ(got.back()["size"], 256) << c.mime;
    EXPECT_EQ(got.back()["sha256"], sha) << c.mime;
  }
}

TEST_F(CloudDocuments, CloudAnswersAndTheirTexts) {
  sign_in();
  // The rows pin down the order of checks. A body that is not JSON gives the parsing text whatever
  // the status, as with the 502 page. Under a bad status a string in error is shown even when ok
  // is true, and without one the fallback text is used. The data_url is looked at only once ok and
  // the status are both good.
  const struct {
    json fault;
    std::string text;
  } cases[] = {
      {{{"status", 200}, {"body", R"({"ok":true,"data":{}})"}}, kNoPdf},
      {{{"status", 200}, {"body", R"({"ok":true,"data":{"data_url":5}})"}}, kNoPdf},
      {{{"status", 200}, {"body", R"({"ok":true,"data":"data:x"})"}}, kNoPdf},
      {{{"status", 200}, {"body", R"({"ok":true})"}}, kNoPdf},
      {{{"status", 200}, {"body", R"({"ok":"true","data":{"data_url":"d"}})"}}, kRefused},
      {{{"status", 200}, {"body", R"({"ok":false,"message":"只读 message"})"}}, kRefused},
      // A refusal is judged by its body whatever the status, and `ok` true does not save a bad status.
      {{{"status", 500}, {"body", R"({"ok":true,"error":"转换超时"})"}}, "转换超时"},
      {{{"status", 500}, {"body", R"({"ok":true,"data":{"data_url":"d"}})"}}, kRefused},
      {{{"status", 422}, {"body", R"({"ok":false,"error":""})"}}, ""},
      {{{"status", 400}, {"body", R"({"ok":false,"error":7})"}}, kRefused},
      {{{"status", 200}, {"body", R"([1])"}}, kRefused},
      {{{"status", 502}, {"body", "<html>bad gateway</html>"}, {"contentType", "text/html"}},
       "Office 转换响应解析失败: …"},
      {{{"status", 200}, {"body", ""}}, "Office 转换响应解析失败: …"},
      {{{"drop", true}}, "网络异常: …"},
  };
  for (const auto& c : cases) {
    // The rows are const, so the path is added to a copy.
    json fault = c.fault;
    fault["path"] = kPath;
    cloud_->fault(fault);
    const auto result = convert();
    ASSERT_FALSE(result.ok()) << c.fault.dump();
    expect_text(result.error(), c.text, c.fault.dump());
  }
  // The reader's own words follow the prefix, not the common order's wording.
  cloud_->fault({{"path", kPath}, {"status", 200}, {"body", "nope"}});
  // The common order says 解析响应失败, while this command's prefix has the words in another order,
  // 响应解析失败, so the search tells the two apart.
  EXPECT_EQ(convert().error().find("解析响应失败"), std::string::npos);
}

TEST_F(CloudDocuments, TheStandInSwitches) {
  sign_in();
  const struct {
    json convert;
    std::string text;
  } cases[] = {
      {{{"failStatus", 503}}, "文档转换服务繁忙"},
      {{{"failStatus", 503}, {"failError", nullptr}}, kRefused},
      {{{"nonJson", true}}, "Office 转换响应解析失败: …"},
      {{{"noDataUrl", true}}, kNoPdf},
  };
  for (const auto& c : cases) {
    switches(c.convert);
    const auto result = convert();
    ASSERT_FALSE(result.ok()) << c.convert.dump();
    expect_text(result.error(), c.text, c.convert.dump());
  }
}

TEST_F(CloudDocuments, UnreachableCloudReadsAsTheConnectionText) {
  qz::test::TempEnv other("http://127.0.0.1:1");
  qz::Settings s = qz::effective_settings(other.env);
  // With a token, a pupil, a valid type and valid Base64, the checks made before any request all
  // pass, and only the connection is left to fail.
  s.backend->token = "t";
  s.student = qz::StudentInfo{"u", "demo", "小明", "未设置"};
  ASSERT_TRUE(qz::store_settings(other.env, s).ok());
  EXPECT_EQ(qz::cmd::convert_office_document(other.env, "a.docx", kDocx, "AAEC").error(), kConnectText);
}

}  // namespace

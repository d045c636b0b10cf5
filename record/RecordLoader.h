// The record loader module: data tables by file name, each read once and
// kept until the loader ends; failed loads reported to the host's message
// log and to "tablerr.log".
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "IRecordLoader.h"
#include "frame/Module.h"
#include "record/RecordTable.h"

// Texts of the loader. The GBK ones are byte escapes; the readable form is in
// the comment.
constexpr const char kRecordLogTag[] = "ResourceModule";
// 表格读取错误：%s
constexpr const char kTableReadErrorLog[] = "\xb1\xed\xb8\xf1\xb6\xc1\xc8\xa1\xb4\xed\xce\xf3\xa3\xba" "%s";
// 表格读取错误%s
constexpr const char kTableReadErrorEntry[] = "\xb1\xed\xb8\xf1\xb6\xc1\xc8\xa1\xb4\xed\xce\xf3" "%s";
constexpr const char kTableErrFile[] = "tablerr.log";
constexpr const char kMetaLibDirectory[] = "ResBin\\vmb";
constexpr const char kMetaLibFileName[] = "wyn_res.vmb";
constexpr const char kInitXloadError[] = "%s init xload error.";
constexpr const char kResReaderName[] = "wyn_rl_init";

// The longest table name; longer file names are cut.
constexpr size_t kTableNameMax = 259;

// The cache key and path of a file name: cut to kTableNameMax bytes, '/' to
// '\', 'A'-'Z' lower-cased byte by byte (GBK trail bytes included).
std::string MakeTableName(const char* fileName);

// Loads the loader's and the resource reader's copies of the metadata
// library directory/fileName; prints a line to standard output on failure.
// kResCheckOk or kResCheckFailed.
ResCheckResult InitRecordLoader(const char* directory, const char* fileName);

class CRecordLoader final : public TModule<IRecordLoader> {
public:
    CRecordLoader();
    CRecordLoader(const CRecordLoader&) = delete;
    CRecordLoader& operator=(const CRecordLoader&) = delete;

    void Destroy() override;
    IRecordTable* GetTable(const char* fileName) override;

    size_t CachedTables() const { return m_TableMap.size(); }

private:
    ~CRecordLoader(); // through Destroy only
    IRecordTable* GetTableNamed(const std::string& name);
    void ReportFailure(const std::string& tableName) noexcept;

    std::unordered_map<std::string, CRecordTable*> m_TableMap;
};

#include "record/RecordLoader.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "IRecordLoader.h"
#include "platform/NoThrow.h"
#include "platform/Platform.h"
#include "record/TableErrLog.h"

std::string MakeTableName(const char* fileName)
{
    // No more than 259 bytes are looked at, and a null name gives an empty string. Data/Items.TAB
    // becomes data\items.tab, so both spellings share one table.
    std::string name(fileName, fileName ? strnlen(fileName, kTableNameMax) : 0);
    for (char& c : name) {
        if (c == '/')
            c = '\\';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

ResCheckResult InitRecordLoader(const char* directory, const char* fileName)
{
    if (!directory || !fileName)
        return kResCheckFailed;
    const size_t dirLen = std::strlen(directory);
    if (dirLen >= 255 || dirLen + std::strlen(fileName) >= 1023)
        return kResCheckFailed;
    char path[1280];
    std::snprintf(path, sizeof path, "%s/%s", directory, fileName);
    void* lib = nullptr;
    if (LoadMetaLib(&lib, path) != kMetaLibOk) {
        std::printf(kLoadMetaLibFail, path);
        std::fflush(stdout);
        return kResCheckFailed;
    }
    KeepMetaLib(MetaLibCopy::Loader, lib);
    if (InitResReader(directory, path) != kResCheckOk) {
        std::printf(kInitXloadError, kResReaderName);
        std::fflush(stdout);
        return kResCheckFailed;
    }
    return kResCheckOk;
}

// The loader works the same whether or not the metadata library loaded.
CRecordLoader::CRecordLoader() { InitRecordLoader(kMetaLibDirectory, kMetaLibFileName); }

CRecordLoader::~CRecordLoader()
{
    // Callers of GetTable hold pointers the map still owns. Release deletes the table, so one
    // released elsewhere would be deleted twice here.
    for (auto& entry : m_TableMap)
        entry.second->Release();
    m_TableMap.clear();
}

void CRecordLoader::Destroy() { delete this; }

IRecordTable* CRecordLoader::GetTable(const char* fileName)
{
    if (!fileName)
        return nullptr;
    // Without memory for the name nothing can be looked up, loaded or kept.
    return platform::NoThrow<IRecordTable*>(nullptr, [&] { return GetTableNamed(MakeTableName(fileName)); });
}

IRecordTable* CRecordLoader::GetTableNamed(const std::string& name)
{
    auto found = m_TableMap.find(name);
    if (found != m_TableMap.end())
        return found->second;

    CRecordTable* table = platform::NoThrow<CRecordTable*>(nullptr, [&] { return new CRecordTable(name.c_str()); });
    if (table && table->IsLoaded()) {
        try {
            m_TableMap.emplace(name, table);
            return table;
        } catch (const std::bad_alloc&) {
            // Reported below like any other table that could not be kept.
        }
    }
    // Reached with no table, with one that did not load, or with one the map had no memory for.
    ReportFailure(name);
    if (table)
        table->Release();
    return nullptr;
}

void CRecordLoader::ReportFailure(const std::string& tableName) noexcept
{
    IKernel* kernel = GetKernel();
    if (IMessageLog* log = kernel ? kernel->GetMessageLog() : nullptr)
        log->Write(kRecordLogTag, kTableReadErrorLog, tableName.c_str());

    FILE* file = platform::OpenLogFile(kTableErrFile, "a+b");
    if (!file)
        return;
    char text[1024] = {};
    std::snprintf(text, sizeof text, kTableReadErrorEntry, tableName.c_str());
    // Without memory for the scrambled line the file stays as it was.
    platform::NoThrow([&] { WriteScrambledLine(file, text); });
    std::fclose(file);
}

RM2_API IRecordLoader* RM2_CALL CreateRecordLoader(IKernel* kernel, IModuleManager* owner, const char* name)
{
    CRecordLoader* loader = platform::NoThrow<CRecordLoader*>(nullptr, [] { return new CRecordLoader; });
    if (!loader)
        return nullptr;
    if (loader->Initialize(kernel, owner) < 0) {
        // The destructor is private, so a half-made loader has to go through Destroy.
        loader->Destroy();
        return nullptr;
    }
    loader->SetName(name);
    return loader;
}

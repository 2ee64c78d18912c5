# The engine's public headers: what a program built on the engine includes (the components,
# the dataset contract, the settings, texts and errors), and what those include. Installed
# alone under include/zevengine; the module compiles against them alone (tests/install).
set(ZEV_PUBLIC_HEADERS
    ZEVEngine.h
    dataset/Component.h
    dataset/DBError.h
    dataset/DataDefs.h
    dataset/DataSet.h
    dataset/Field.h
    storage/ZEVCodePage.h
    storage/ZEVCollation.h
    storage/ZEVCompressedBLOBStream.h
    storage/ZEVCompression.h
    storage/ZEVErrorCodes.h
    storage/ZEVExport.h
    storage/ZEVExcept.h
    storage/ZEVFormat.h
    storage/ZEVOSFile.h
    storage/ZEVOSServices.h
    storage/ZEVSettings.h
    storage/ZEVStream.h
    tables/components/ZEVAdvDefs.h
    tables/components/ZEVBLOBStream.h
    tables/components/ZEVDataSetComponent.h
    tables/components/ZEVDatabaseComponent.h
    tables/components/ZEVDatabaseMaintenance.h
    tables/components/ZEVEngineError.h
    tables/components/ZEVSessionComponents.h
    tables/components/ZEVTableComponent.h
    tables/cursors/ZEVRowResult.h
    tables/managers/ZEVUserBLOBStream.h
    tables/values/ZEVTypes.h
    tables/values/ZEVVariant.h)

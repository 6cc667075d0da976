target_link_libraries(ingest-ctl PRIVATE ingest_starter)

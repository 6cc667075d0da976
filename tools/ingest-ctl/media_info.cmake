target_link_libraries(ingest-ctl-media PRIVATE ingest_media)

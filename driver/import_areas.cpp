// import_areas
